#!/usr/bin/env python3
"""A local process that talks FastCGI over TLS straight to quillon's port, as HAProxy would, or not; and a timed stop.

  fcgi_direct.py get-values <fcgi port> <name> <times> <query string>
      Sends one FCGI_GET_VALUES record (request id 0) naming <name> <times> times and, in the same write, a GET
      request with <query string> (request id 1), as a peer that mixes both would. Prints the first record of
      request id 0 that comes back as "<type> <request id> <name>=<value> ..." ("none" when none came), then
      "answer <stdout bytes> <end-request|closed>" for the request.
  fcgi_direct.py download <fcgi port> <query string> <SID> <bytes a step> <step seconds> <at most seconds> <result>
      Asks for an answer with GET and takes its STDOUT records at <bytes a step> every <step seconds>, as a web
      server that passes bytes on as its browser takes them. Touches <result>.started once the first bytes came,
      and writes "<stdout bytes> <end-request|closed|bounded> <seconds>" to <result>: the answer's end, the
      connection's end without one, or <at most seconds> passed.
  fcgi_direct.py stop <pid> <at most seconds>
      Sends SIGTERM, quillon's stop control, to <pid> and prints the seconds until the process ended, or "alive"
      once <at most seconds> passed; timed here rather than by a shell loop, whose forks take seconds on a loaded
      machine.
"""
import os
import select
import signal
import socket
import ssl
import struct
import sys
import time

VERSION = 1
BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR, GET_VALUES = 1, 3, 4, 5, 6, 7, 9
RESPONDER = 1
KEEP_CONN = 1


def record(kind, request_id, content=b""):
    return struct.pack(">BBHHBB", VERSION, kind, request_id, len(content), 0, 0) + content


def length_of(size):
    return struct.pack(">B", size) if size < 128 else struct.pack(">I", size | 0x80000000)


def pairs(items):
    return b"".join(length_of(len(name)) + length_of(len(value)) + name + value for name, value in items)


def parse_pairs(content):
    found, at = [], 0
    while at < len(content):
        sizes = []
        for _ in range(2):
            if content[at] & 0x80:
                sizes.append(struct.unpack_from(">I", content, at)[0] & 0x7FFFFFFF)
                at += 4
            else:
                sizes.append(content[at])
                at += 1
        name = content[at:at + sizes[0]]
        value = content[at + sizes[0]:at + sizes[0] + sizes[1]]
        at += sizes[0] + sizes[1]
        found.append((name.decode(errors="replace"), value.decode(errors="replace")))
    return found


def tls_context():
    # The certificate is quillon's own, made at start-up; a local peer need not trust it.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def connect(port, receive_buffer=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(10)
    sock.connect(("127.0.0.1", port))
    return tls_context().wrap_socket(sock, server_hostname="localhost")


class Records:
    """Reads whole records from a TLS socket, at most `limit` bytes from the socket per read."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def fill(self, limit=65536):
        chunk = self.sock.recv(limit)
        if not chunk:
            raise EOFError
        self.pending += chunk
        return len(chunk)

    def take(self):
        """The next whole record as (type, request id, content), or None when it has not all come."""
        if len(self.pending) < 8:
            return None
        _, kind, request_id, size, padding, _ = struct.unpack_from(">BBHHBB", self.pending)
        if len(self.pending) < 8 + size + padding:
            return None
        content = self.pending[8:8 + size]
        self.pending = self.pending[8 + size + padding:]
        return kind, request_id, content


def request(request_id, query, cookie="", keep=False):
    """The records of one GET request, as the front sends them; with `keep`, the connection is kept after it."""
    params = [("GATEWAY_INTERFACE", "CGI/1.1"), ("SERVER_PROTOCOL", "HTTP/1.1"), ("REQUEST_METHOD", "GET"),
              ("SCRIPT_NAME", "/cgi-bin/tbvwc"), ("REQUEST_URI", "/cgi-bin/tbvwc?" + query),
              ("QUERY_STRING", query), ("CONTENT_LENGTH", "0"), ("REMOTE_ADDR", "127.0.0.1"),
              ("SERVER_NAME", "127.0.0.1"), ("HTTPS", "off"), ("HTTP_HOST", "127.0.0.1"),
              ("HTTP_USER_AGENT", "Mozilla/5.0 Chrome/120")]
    if cookie:
        params.append(("HTTP_COOKIE", cookie))
    return (record(BEGIN_REQUEST, request_id, struct.pack(">HB5x", RESPONDER, KEEP_CONN if keep else 0)) +
            record(PARAMS, request_id, pairs((n.encode(), v.encode()) for n, v in params)) +
            record(PARAMS, request_id) + record(STDIN, request_id))


def get_values(port, name, times, query):
    first, total, ended = None, 0, "closed"
    with connect(port) as sock:
        sock.sendall(record(GET_VALUES, 0, pairs([(name.encode(), b"")] * times)) + request(1, query))
        records = Records(sock)
        try:
            while ended == "closed":
                found = records.take()
                if not found:
                    records.fill()
                    continue
                kind, request_id, content = found
                if request_id == 0 and not first:
                    first = found
                if kind == STDOUT:
                    total += len(content)
                elif kind == END_REQUEST:
                    ended = "end-request"
        except (EOFError, OSError):
            pass
    if first:
        kind, request_id, content = first
        print(kind, request_id, " ".join("%s=%s" % item for item in parse_pairs(content)))
    else:
        print("none")
    print("answer", total, ended)


def download(port, query, sid, step_bytes, step, bound, result):
    begun = time.monotonic()
    total, ended, started = 0, "bounded", False
    # A small receive buffer keeps quillon's bytes waiting on its side rather than in this one's kernel.
    with connect(port, receive_buffer=16384) as sock:
        sock.settimeout(1)
        sock.sendall(request(1, query, "SID=" + sid))
        records = Records(sock)
        try:
            while time.monotonic() - begun < bound and ended == "bounded":
                taken = 0
                while taken < step_bytes:
                    try:
                        taken += records.fill(step_bytes - taken)
                    except socket.timeout:
                        # Nothing came this step; the bound still ends the wait.
                        break
                    found = records.take()
                    while found:
                        kind, _, content = found
                        if kind == STDOUT:
                            total += len(content)
                        elif kind == END_REQUEST:
                            ended = "end-request"
                            break
                        found = records.take()
                    if ended != "bounded":
                        break
                if total and not started:
                    started = True
                    open(result + ".started", "w").close()
                time.sleep(step)
        except (EOFError, OSError):
            ended = "closed"
    with open(result, "w") as out:
        out.write("%d %s %.1f\n" % (total, ended, time.monotonic() - begun))


def stop(pid, bound):
    ended = os.pidfd_open(pid)
    begun = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    if select.select([ended], [], [], bound)[0]:
        print("%.2f" % (time.monotonic() - begun))
    else:
        print("alive")


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "get-values":
        port, name, times, query = arguments
        get_values(int(port), name, int(times), query)
    elif command == "download":
        port, query, sid, step_bytes, step, bound, result = arguments
        download(int(port), query, sid, int(step_bytes), float(step), float(bound), result)
    elif command == "stop":
        pid, bound = arguments
        stop(int(pid), float(bound))
    else:
        sys.exit("fcgi_direct.py: unknown command '%s'" % command)


if __name__ == "__main__":
    main()
