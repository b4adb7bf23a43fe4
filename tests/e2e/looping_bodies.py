#!/usr/bin/env python3
"""Clients that POST a body over the limit again and again, each time on a connection of its own, and leave each
connection as soon as its answer has come.

  looping_bodies.py <http port> <body bytes> <clients> <seconds> <source addresses> <result file>

<clients> clients at once, spread over the comma-separated <source addresses> (any of 127.0.0.0/8), for <seconds>:
each sends the head and as much of the body (whole_bodies.py's form, "Connection: close") as the front takes while
it reads the answer, closes the connection with the rest of the body unsent once the answer has come whole, as a
browser whose upload was refused does, and starts again at once (0.1 s later after an exchange with no answer, such
as a connection the front closed unread past its bound on one address). An exchange waits 20 s at most. Writes one
line per exchange to <result file>: "<status code> <answer body>", or "none <why>" when no byte of an answer came.
"""
import select
import sys
import time

from client_socket import connect, lines_of_clients
from whole_bodies import answer_complete, answer_line, form_request

EXCHANGE_SECONDS = 20


def exchange(port, source, request):
    """One exchange's line, and whether any byte of an answer came."""
    answer = b""
    why = "closed"
    sent = 0
    try:
        with connect(source, port) as sock:
            sock.setblocking(False)
            deadline = time.monotonic() + EXCHANGE_SECONDS
            while not answer_complete(answer):
                left = deadline - time.monotonic()
                if left <= 0:
                    why = "no whole answer in %d s" % EXCHANGE_SECONDS
                    break
                sending = [sock] if sent < len(request) else []
                readable, writable, _ = select.select([sock], sending, [], left)
                if writable:
                    try:
                        sent += sock.send(request[sent:sent + 262144])
                    except BlockingIOError:
                        pass
                    except OSError:
                        # The front may end the connection before it has taken the body: the answer is read all
                        # the same.
                        sent = len(request)
                if readable:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
    except OSError as error:
        why = "%s" % error
    return answer_line(answer, why), bool(answer)


def main():
    port, size, clients, seconds, sources, result = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                                     float(sys.argv[4]), sys.argv[5].split(","), sys.argv[6])
    request = form_request(size)
    end = time.monotonic() + seconds

    def client(n, add):
        while time.monotonic() < end:
            line, answered = exchange(port, sources[n % len(sources)], request)
            add(line)
            if not answered:
                time.sleep(0.1)

    lines = lines_of_clients(clients, client)
    with open(result, "w") as out:
        out.write(lines)


if __name__ == "__main__":
    main()
