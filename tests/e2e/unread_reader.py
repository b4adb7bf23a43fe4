#!/usr/bin/env python3
"""A browser that asks for a download and reads no byte of it for a while, then goes away.

  unread_reader.py <http port> <path and query> <SID> <hold seconds> <result file> [user agent]

Sends the request over a socket with a small receive buffer, waits up to <hold seconds> for the first bytes of
the answer without reading on, writes "<seconds to the first bytes or -1> <first line>" and the first bytes (at most
1500) to <result file>, and closes the connection. An empty SID sends no cookie.
"""
import select
import socket
import sys
import time

port, target, sid, hold, result = sys.argv[1:6]
agent = sys.argv[6] if len(sys.argv) > 6 else "Mozilla/5.0 Chrome/120"
cookie = "Cookie: SID=%s\r\n" % sid if sid else ""
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
# A network's segment size, not loopback's 64 KiB: with those the front's buffer towards us grows to megabytes.
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1460)
sock.connect(("127.0.0.1", int(port)))
start = time.monotonic()
sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: %s\r\n%s\r\n" % (target, agent, cookie)).encode())
opening = b""
first = -1.0
if select.select([sock], [], [], float(hold))[0]:
    first = time.monotonic() - start
    # The head and the start of a short answer, never much of a file.
    while len(opening) < 1500 and select.select([sock], [], [], 0.3)[0]:
        more = sock.recv(1500 - len(opening))
        if not more:
            break
        opening += more
with open(result, "w") as out:
    out.write("%.3f %s\n" % (first, opening.split(b"\r\n", 1)[0].decode("latin-1")))
    out.write(opening.decode("latin-1"))
time.sleep(max(0.0, float(hold) - (time.monotonic() - start)))
sock.close()
