#!/usr/bin/env python3
"""Clients without a login that each announce a body, send most of it and pause, renewed when cut.

  paused_bodies.py <http port> <clients> <seconds> <result file>

Each client POSTs a body announced as 65,530 bytes (under the body limit), sends 65,000 and waits; once the
front or quillon ends the exchange, it starts again, until <seconds> have passed. Touches <result file>.started
once every client has sent its first body, then writes "<clients> <exchanges> <first answer's status line>"
to the result file.
"""
import socket
import sys
import threading
import time

port, clients, seconds, result = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
head = ("POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65530\r\n\r\n").encode()
body = b"action=getUserName&x=" + b"a" * (65000 - 21)
end = time.monotonic() + seconds
exchanges = 0
sent_first = threading.Barrier(clients + 1)
lock = threading.Lock()
statuses = []


def client():
    global exchanges
    first = True
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
                sock.sendall(head + body)
                if first:
                    first = False
                    sent_first.wait()
                # An answer (quillon refuses a body that does not come whole in time) or the end of the
                # connection ends the exchange.
                sock.settimeout(max(0.1, end - time.monotonic()))
                answer = sock.recv(65536)
                if answer and not statuses:
                    statuses.append(answer.split(b"\r\n", 1)[0].decode(errors="replace"))
        except (OSError, threading.BrokenBarrierError):
            time.sleep(0.1)
        with lock:
            exchanges += 1


threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
for thread in threads:
    thread.start()
sent_first.wait(timeout=30)
open(result + ".started", "w").close()
for thread in threads:
    thread.join(timeout=max(0, end - time.monotonic()) + 10)
with open(result, "w") as out:
    out.write("%d %d %s\n" % (clients, exchanges, statuses[0] if statuses else "-"))
