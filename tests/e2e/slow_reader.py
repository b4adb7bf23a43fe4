#!/usr/bin/env python3
"""A browser that reads a download slowly: a small receive buffer, the first bytes, a pause, then the rest.

  slow_reader.py <http port> <path and query> <SID or -> <first bytes> <pause seconds> <result file>

Touches <result file>.stalled once the first bytes are read, then writes "<status> <bytes read> <whole|short>"
to the result file ("short": the answer ended before its end, as a failed transfer does) and the first bytes
of the body to <result file>.body.
"""
import http.client
import socket
import sys
import time

port, target, sid, first, pause, result = sys.argv[1:7]
connection = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
sock.connect(("127.0.0.1", int(port)))
connection.sock = sock
headers = {"User-Agent": "Mozilla/5.0 Chrome/120"}
if sid != "-":
    headers["Cookie"] = "SID=" + sid
connection.request("GET", target, headers=headers)
answer = connection.getresponse()
total = 0
state = "whole"
try:
    opening = answer.read(int(first))
    total += len(opening)
    with open(result + ".body", "wb") as body:
        body.write(opening[:300])
    open(result + ".stalled", "w").close()
    time.sleep(float(pause))
    while True:
        chunk = answer.read(65536)
        if not chunk:
            break
        total += len(chunk)
except (http.client.IncompleteRead, ConnectionError, socket.timeout) as error:
    total += len(getattr(error, "partial", b""))
    state = "short"
with open(result, "w") as out:
    out.write("%d %d %s\n" % (answer.status, total, state))
