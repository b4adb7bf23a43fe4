#!/usr/bin/env python3
"""Clients without a login that each announce a body, send part of it and pause, renewed when cut.

  paused_bodies.py <http port> <clients> <seconds> <result file> [<announced> <sent> [<source address> [<period>]]]

Each client POSTs a body announced as <announced> bytes (65,530 unless given: under the body limit), sends
<sent> of them (65,000 unless given) and waits; once the front or quillon ends the exchange (the client leaves
once the first bytes of an answer came), it starts again, 0.1 s later or, with <period>, at its next multiple of
<period> seconds from its start, until <seconds> have passed since every client made its first attempt (or since
30 s, when they do not all make it by then): on a busy machine the first wave can take longer than the flood is
meant to last. The clients connect from <source address> (any of 127.0.0.0/8; 127.0.0.1 unless given). Touches
<result file>.started once the <seconds> begin, then writes "<clients> <exchanges> <exchanges without an answer> <first answer's status line>" to the result file.
"""
import sys
import threading
import time

from client_socket import connect

port, clients, seconds, result = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
announced = int(sys.argv[5]) if len(sys.argv) > 5 else 65530
sent = int(sys.argv[6]) if len(sys.argv) > 6 else 65000
source = sys.argv[7] if len(sys.argv) > 7 else "127.0.0.1"
period = float(sys.argv[8]) if len(sys.argv) > 8 else 0
head = ("POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % announced).encode()
prefix = b"action=getUserName&x="
body = prefix + b"a" * (sent - len(prefix))
end = float("inf")  # set once the first wave is in


def start_clock():
    global end
    end = time.monotonic() + seconds


exchanges = 0
unanswered = 0
first_attempts = threading.Barrier(clients + 1, action=start_clock)
lock = threading.Lock()
statuses = []


def client():
    global exchanges, unanswered
    first = True
    begun = time.monotonic()
    while time.monotonic() < end:
        answer = b""
        try:
            with connect(source, port) as sock:
                try:
                    sock.sendall(head + body)
                finally:
                    # A client the front turns away at once has made its attempt too.
                    if first:
                        first = False
                        first_attempts.wait()
                # An answer (quillon refuses a body that does not come whole in time) or the end of the
                # connection ends the exchange.
                sock.settimeout(max(0.1, min(seconds, end - time.monotonic())))
                answer = sock.recv(65536)
                if answer and not statuses:
                    statuses.append(answer.split(b"\r\n", 1)[0].decode(errors="replace"))
        except (OSError, threading.BrokenBarrierError):
            pass
        with lock:
            exchanges += 1
            unanswered += not answer
        # Renewed, though not in a busy loop when the front turns the client away at once.
        if period:
            time.sleep(period - (time.monotonic() - begun) % period)
        else:
            time.sleep(0.1)


threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
for thread in threads:
    thread.start()
try:
    first_attempts.wait(timeout=30)
except threading.BrokenBarrierError:
    start_clock()
open(result + ".started", "w").close()
for thread in threads:
    thread.join(timeout=max(0, end - time.monotonic()) + 10)
with open(result, "w") as out:
    out.write("%d %d %d %s\n" % (clients, exchanges, unanswered, statuses[0] if statuses else "-"))
