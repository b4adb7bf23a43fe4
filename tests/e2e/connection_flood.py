#!/usr/bin/env python3
"""Local connection floods on loopback, for the end-to-end tests and the memory benchmark.

  connection_flood.py silent <fastcgi port> <connections> <seconds> <result file>
  connection_flood.py mixed <fastcgi port> <http port> <connections> <result file>
  connection_flood.py keepers <fastcgi port> <connections> <seconds> <result file> [<period>]
  connection_flood.py dribblers <fastcgi port> <connections> <seconds> <result file>
  connection_flood.py non-readers <fastcgi port> <connections> <seconds> <result file>

silent: keeps <connections> plain TCP connections to quillon's FastCGI port that never send a byte, each opened
again as soon as quillon closes it, for <seconds>. Touches <result file>.started once all are open, then writes
"<connections opened> <closed by quillon>".

mixed: <connections> connections in all, a third of each kind, at most 300 open at once: TLS handshakes with the
FastCGI port closed at once, HANDSHAKES_AT_ONCE of them at a time; plain connections to it that stay silent until
quillon closes them (2 s at most);
POSTs through the front that announce a 60,000-byte body, send 59,000 bytes and pause until cut (2 s at most),
the next one sent in their place. Ends within 120 s; writes "<tls handshakes done> <silent> <paused bodies>".

keepers: <connections> TLS connections to the FastCGI port, each sending one whole request every <period> seconds
(8 unless given) and reading its answer, as a front that keeps its connections would; one quillon closes is opened
again. dribblers: the same, each sending its requests one after another, each in 4 pieces over 0.7 s with the first
byte of the next one sent along with its last piece, and reading every answer. non-readers: <connections> TLS
connections each sending 50 pipelined requests and reading none of the answers, held open. Keepers and dribblers
touch <result file>.started once they are under way (each of them has read an answer, or UNDER_WAY_WAIT passed)
and run for <seconds> from then on; non-readers touch it once they fill quillon's cap (Opened below) and run for
<seconds> from their start. All write "<connections opened> <connections ended without an answer> <answers read>
<peers that read an answer>" (non-readers: "<opened> 0 0 0").
"""
import asyncio
import contextlib
import ssl
import struct
import sys
import threading
import time

from fcgi_direct import END_REQUEST, connect, request, tls_context

HOLD = 2.0
PAUSED_HEAD = (b"POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n")
PAUSED_BODY = b"action=getUserName&x=" + b"a" * (59000 - 21)
PIPELINED = 50
QUERY = "action=getProductVersion"
DRIBBLED_PIECES = 4
DRIBBLE_SECONDS = 0.7
# The most TLS handshakes the keepers, the dribblers or a mixed flood run at once. Hundreds at once on a loaded
# machine each take seconds, so that quillon's handshake bound, or the cap making room for the next connection, ends
# them before they finish, and the peers never get under way; a hundred at once advance together and all meet the
# bound on a loaded two-core machine, so that a mixed flood's round makes no handshake. A few at a time finish in
# moments and still take back a closed peer's place at once.
HANDSHAKES_AT_ONCE = 16
# The longest wait for the keepers or dribblers to get under way before their <seconds> count anyway.
UNDER_WAY_WAIT = 45.0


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


async def answer_end(reader):
    """Reads records until an FCGI_END_REQUEST; EOFError when the connection ends before it."""
    while True:
        head = await reader.readexactly(8)
        _, kind, _, size, padding, _ = struct.unpack(">BBHHBB", head)
        await reader.readexactly(size + padding)
        if kind == END_REQUEST:
            return


class Opened:
    """Counts the connections a flood opened; settled once all are open, or no more has opened for a second (quillon's
    cap is full), or 3 s after the first (quillon closes some as others come)."""

    def __init__(self, connections):
        self.connections = connections
        self.count = 0
        self.first = self.last = 0.0
        self.lock = threading.Lock()

    def add(self):
        with self.lock:
            self.count += 1
            self.last = time.monotonic()
            self.first = self.first or self.last

    def settled(self):
        now = time.monotonic()
        with self.lock:
            return self.count >= self.connections or (
                self.count and (now - self.last >= 1.0 or now - self.first >= 3.0))


async def tls_peers(port, connections, seconds, result, exchange):
    """<connections> TLS connections each running `exchange(reader, writer, left, answered)` while `left()`, the
    seconds left, is above 0, calling `answered()` for each answer it reads; one that ends (quillon closed it) is
    counted and opened again, its handshake taking its turn among HANDSHAKES_AT_ONCE. The <seconds> count from when
    the peers are under way, so that a loaded machine's slow start takes nothing from the flood. Under way, and the
    caller's check at the end, count the peers that have read an answer, not the answers: a few quick peers read as
    many answers as there are peers while the others have yet to hold a place at the cap."""
    context = tls_context()
    end = [time.monotonic() + UNDER_WAY_WAIT + seconds]
    handshakes = asyncio.Semaphore(HANDSHAKES_AT_ONCE)
    counts = {"opened": 0, "closed": 0, "answers": 0}
    answered_peers = set()

    def left():
        return end[0] - time.monotonic()

    async def peer(index):
        def answered():
            counts["answers"] += 1
            answered_peers.add(index)

        while left() > 0:
            try:
                async with handshakes:
                    reader, writer = await asyncio.wait_for(
                        asyncio.open_connection("127.0.0.1", port, ssl=context, server_hostname="localhost"), 10)
            except (asyncio.TimeoutError, OSError, ssl.SSLError):
                await asyncio.sleep(0.05)
                continue
            counts["opened"] += 1
            try:
                await exchange(reader, writer, left, answered)
            except (asyncio.TimeoutError, asyncio.IncompleteReadError, OSError, ssl.SSLError):
                counts["closed"] += 1
            close(writer)

    tasks = [asyncio.ensure_future(peer(i)) for i in range(connections)]
    begun = time.monotonic()
    while len(answered_peers) < connections and time.monotonic() - begun < UNDER_WAY_WAIT:
        await asyncio.sleep(0.1)
    end[0] = time.monotonic() + seconds
    open(result + ".started", "w").close()
    print("under way after %.1f s: %d of %d peers have read an answer, %d answers in all" %
          (time.monotonic() - begun, len(answered_peers), connections, counts["answers"]), flush=True)
    await asyncio.wait(tasks, timeout=seconds + 15)
    with open(result, "w") as out:
        out.write("%d %d %d %d\n" % (counts["opened"], counts["closed"], counts["answers"], len(answered_peers)))


async def keepers(port, connections, seconds, result, period):
    async def keep(reader, writer, left, answered):
        while left() > 0:
            writer.write(request(1, QUERY, keep=True))
            await writer.drain()
            await asyncio.wait_for(answer_end(reader), 10)
            answered()
            await asyncio.sleep(min(period, max(0.0, left())))

    await tls_peers(port, connections, seconds, result, keep)


async def dribblers(port, connections, seconds, result):
    """Each request's first byte goes with the last piece of the one before, so the connection is never idle
    between requests, and always only moments into its request."""
    whole = request(1, QUERY, keep=True)
    cuts = [len(whole) * i // DRIBBLED_PIECES for i in range(DRIBBLED_PIECES + 1)]
    pieces = [whole[a:b] for a, b in zip(cuts, cuts[1:])]
    pieces[0] = pieces[0][1:]
    pieces[-1] += whole[:1]

    async def dribble(reader, writer, left, answered):
        writer.write(whole[:1])
        while left() > 0:
            for i, piece in enumerate(pieces):
                if i:
                    await asyncio.sleep(DRIBBLE_SECONDS / (DRIBBLED_PIECES - 1))
                writer.write(piece)
                await writer.drain()
            await asyncio.wait_for(answer_end(reader), 10)
            answered()

    await tls_peers(port, connections, seconds, result, dribble)


def non_readers(port, connections, seconds, result):
    """Blocking sockets, one thread each: an event loop's TLS transport would take the answers in on its own."""
    end = time.monotonic() + seconds
    opened = Opened(connections)

    def peer():
        try:
            # A small receive buffer leaves quillon's answers waiting on its own side once a few have come.
            with connect(port, receive_buffer=4096) as sock:
                sock.sendall(request(1, QUERY, keep=True) * PIPELINED)
                opened.add()
                time.sleep(max(0.0, end - time.monotonic()))
        except OSError:
            pass

    threads = [threading.Thread(target=peer, daemon=True) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for _ in range(300):
        if opened.settled():
            break
        time.sleep(0.1)
    open(result + ".started", "w").close()
    for thread in threads:
        thread.join(timeout=max(0.0, end - time.monotonic()) + 15)
    with open(result, "w") as out:
        out.write("%d 0 0 0\n" % opened.count)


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
    context = tls_context()
    end = time.monotonic() + 120
    done = {"tls": 0, "silent": 0, "paused": 0}
    handshakes = asyncio.Semaphore(HANDSHAKES_AT_ONCE)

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
                # The turn among the handshakes is not counted in the handshake's own time.
                async with handshakes if kind is handshake else contextlib.nullcontext():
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
    elif sys.argv[1] == "keepers":
        period = float(sys.argv[6]) if len(sys.argv) > 6 else 8.0
        asyncio.run(keepers(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], period))
    elif sys.argv[1] == "dribblers":
        asyncio.run(dribblers(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]))
    elif sys.argv[1] == "non-readers":
        non_readers(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    else:
        sys.exit("connection_flood.py: unknown mode '%s'" % sys.argv[1])
