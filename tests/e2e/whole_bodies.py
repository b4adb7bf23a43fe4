#!/usr/bin/env python3
"""Clients that each POST a body of a given size, send it whole, and only then read the answer.

  whole_bodies.py <http port> <body bytes> <clients> <rounds> <result file>

<clients> clients at once each make <rounds> exchanges one after another, each on a connection of its own: the head,
the whole body (the form "action=getUserName&x=aaa...", <body bytes> long) as far as the front takes it, then the
answer, read to its end by its length as a browser reads it (the front may leave the connection open a while after
it). Appends one line per exchange to <result file>: "<status code> <answer body>", or "none <why>" when the
connection ended with no byte of an answer.
"""
import socket
import sys

from client_socket import lines_of_clients


def form_request(size, connection="close"):
    """A POST of the form "action=getUserName&x=aaa...", <size> bytes long, head and body."""
    head = ("POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\nConnection: %s\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (connection, size))
    prefix = b"action=getUserName&x="
    return head.encode() + prefix + b"a" * (size - len(prefix))


def answer_body(head_bytes, rest):
    """The answer's body once `rest` holds it whole (by its Content-Length, or chunked), else None."""
    fields = head_bytes.lower()
    if b"transfer-encoding: chunked" in fields:
        whole = b""
        while b"\r\n" in rest:
            size_line, _, after = rest.partition(b"\r\n")
            chunk = int(size_line.split(b";")[0] or b"0", 16)
            if chunk == 0:
                return whole
            if len(after) < chunk + 2:
                return None
            whole, rest = whole + after[:chunk], after[chunk + 2:]
        return None
    for line in fields.split(b"\r\n"):
        if line.startswith(b"content-length:"):
            length = int(line.split(b":")[1])
            return rest[:length] if len(rest) >= length else None
    return None


def answer_complete(answer):
    """True once `answer` holds a whole answer, head and body."""
    head_bytes, found, rest = answer.partition(b"\r\n\r\n")
    return bool(found) and answer_body(head_bytes, rest) is not None


def answer_line(answer, why):
    """An exchange's line: the answer's status code and body, or "none <why>" when no byte of one came."""
    if not answer:
        return "none %s" % why
    head_bytes, _, rest = answer.partition(b"\r\n\r\n")
    status = head_bytes.split(b"\r\n")[0].split(b" ")
    code = status[1].decode(errors="replace") if len(status) > 1 else "?"
    whole = answer_body(head_bytes, rest)
    text = (whole if whole is not None else rest + b" (cut short)").decode(errors="replace")
    return "%s %s" % (code, text.replace("\n", " "))


def send(sock, data):
    """Sends `data` as far as the front takes it: once it has the answer's end it may stop reading the body, which
    would then wait in vain; a second without progress ends the sending. What went wrong, else None."""
    sock.settimeout(1)
    sent = 0
    try:
        while sent < len(data):
            sent += sock.send(data[sent:sent + 262144])
    except socket.timeout:
        return None
    except OSError as error:
        # The answer may have come before the body could go whole: it is read all the same.
        return "sending: %s" % error
    return None


def exchange(port, request):
    """One exchange's line: the answer's status code and body, or "none <why>"."""
    answer = b""
    why = "closed"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
            why = send(sock, request) or why
            sock.settimeout(20)
            while chunk := sock.recv(65536):
                answer += chunk
                if answer_complete(answer):
                    break
    except OSError as error:
        why = "reading: %s" % error
    return answer_line(answer, why)


def main():
    port, size, clients, rounds, result = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                                           sys.argv[5])
    request = form_request(size)

    def client(_, add):
        for _ in range(rounds):
            add(exchange(port, request))

    lines = lines_of_clients(clients, client)
    with open(result, "a") as out:
        out.write(lines)


if __name__ == "__main__":
    main()
