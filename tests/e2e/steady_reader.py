#!/usr/bin/env python3
"""A browser that reads a download at a steady rate through a small receive buffer, then takes the rest at once.

  steady_reader.py <http port> <path and query> <SID> <bytes per second> <seconds at that rate> <result file>

Writes "<status> <bytes read> <whole|short>" to the result file ("short": the answer ended before its end, as a
failed transfer does).
"""
import http.client
import socket
import sys
import time

port, target, sid, rate, steady, result = sys.argv[1:7]
rate, steady = int(rate), float(steady)
connection = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
# The segment size of a network rather than of loopback (64 KiB), which would make the front send in huge steps.
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1460)
sock.connect(("127.0.0.1", int(port)))
connection.sock = sock
connection.request("GET", target, headers={"User-Agent": "Mozilla/5.0 Chrome/120", "Cookie": "SID=" + sid})
answer = connection.getresponse()
total = 0
state = "whole"
step = 0.1
begun = time.monotonic()
try:
    while True:
        elapsed = time.monotonic() - begun
        if elapsed < steady:
            # Never ahead of the rate: what may have been read by now, in pieces of a tenth of a second.
            due = int(rate * elapsed) + int(rate * step) - total
            if due <= 0:
                time.sleep(step)
                continue
            chunk = answer.read1(due)
        else:
            chunk = answer.read1(65536)
        if not chunk:
            break
        total += len(chunk)
    if answer.length:
        state = "short"
except (http.client.IncompleteRead, ConnectionError, socket.timeout) as error:
    total += len(getattr(error, "partial", b""))
    state = "short"
with open(result, "w") as out:
    out.write("%d %d %s\n" % (answer.status, total, state))
