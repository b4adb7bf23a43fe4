#!/usr/bin/env python3
"""Local connection floods on loopback, for the end-to-end tests and the memory benchmark.

  connection_flood.py silent <fastcgi port> <connections> <seconds> <result file>
  connection_flood.py mixed <fastcgi port> <http port> <connections> <result file>

silent: keeps <connections> plain TCP connections to quillon's FastCGI port that never send a byte, each opened
again as soon as quillon closes it, for <seconds>. Touches <result file>.started once all are open, then writes
"<connections opened> <closed by quillon>".

mixed: <connections> connections in all, a third of each kind, at most 300 open at once: TLS handshakes with the
FastCGI port closed at once; plain connections to it that stay silent until quillon closes them (2 s at most);
POSTs through the front that announce a 60,000-byte body, send 59,000 bytes and pause until cut (2 s at most),
the next one sent in their place. Ends within 120 s; writes "<tls handshakes done> <silent> <paused bodies>".
"""
import asyncio
import ssl
import sys
import time

HOLD = 2.0
PAUSED_HEAD = (b"POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n")
PAUSED_BODY = b"action=getUserName&x=" + b"a" * (59000 - 21)


async def until_closed(reader, seconds):
    """Reads and drops whatever comes until the peer closes or `seconds` pass; true when the peer closed."""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not await asyncio.wait_for(reader.read(65536), end - time.monotonic()):
                return True
    except (asyncio.TimeoutError, OSError):
        pass
    return False


def close(writer):
    try:
        writer.close()
    except OSError:
        pass


async def silent(port, connections, seconds, result):
    end = time.monotonic() + seconds
    opened = closed = 0
    started = asyncio.Event()

    async def keep():
        nonlocal opened, closed
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 5)
            except (asyncio.TimeoutError, OSError):
                await asyncio.sleep(0.05)
                continue
            opened += 1
            if opened >= connections:
                started.set()
            if await until_closed(reader, end - time.monotonic()):
                closed += 1
            close(writer)

    tasks = [asyncio.ensure_future(keep()) for _ in range(connections)]
    try:
        await asyncio.wait_for(started.wait(), 30)
        open(result + ".started", "w").close()
    except asyncio.TimeoutError:
        pass
    await asyncio.wait(tasks, timeout=seconds + 10)
    with open(result, "w") as out:
        out.write("%d %d\n" % (opened, closed))


async def mixed(fcgi_port, http_port, connections, result):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    end = time.monotonic() + 120
    done = {"tls": 0, "silent": 0, "paused": 0}

    async def handshake():
        _, writer = await asyncio.open_connection("127.0.0.1", fcgi_port, ssl=context, server_hostname="localhost")
        done["tls"] += 1
        close(writer)

    async def quiet():
        reader, writer = await asyncio.open_connection("127.0.0.1", fcgi_port)
        done["silent"] += 1
        await until_closed(reader, HOLD)
        close(writer)

    async def paused():
        reader, writer = await asyncio.open_connection("127.0.0.1", http_port)
        writer.write(PAUSED_HEAD + PAUSED_BODY)
        await writer.drain()
        done["paused"] += 1
        await until_closed(reader, HOLD)
        close(writer)

    async def run(kind, count):
        for _ in range(count):
            if time.monotonic() >= end:
                return
            try:
                await asyncio.wait_for(kind(), 10)
            except (asyncio.TimeoutError, OSError, ssl.SSLError):
                await asyncio.sleep(0.05)

    each, workers = connections // 3, 100
    await asyncio.gather(*(run(kind, each // workers + (1 if i < each % workers else 0))
                           for kind in (handshake, quiet, paused) for i in range(workers)))
    with open(result, "w") as out:
        out.write("%d %d %d\n" % (done["tls"], done["silent"], done["paused"]))


if __name__ == "__main__":
    if sys.argv[1] == "silent":
        asyncio.run(silent(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]))
    elif sys.argv[1] == "mixed":
        asyncio.run(mixed(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
    else:
        sys.exit("connection_flood.py: unknown mode '%s'" % sys.argv[1])
