"""A client's connection to the front from a source address of its choice, for scripts that make many of them."""
import socket
import threading

# Linux's IP_BIND_ADDRESS_NO_PORT, which Python names from 3.12 on.
BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def connect(source, port, timeout=5):
    """A connection from <source> (any of 127.0.0.0/8) to 127.0.0.1:<port>, with that timeout."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # The port is picked at the connect, as for any client: a port bound beforehand is this socket's alone
        # until its TIME_WAIT ends, and no other connection on the machine may take it meanwhile. Tens of
        # thousands of exchanges would take most of the ephemeral ports from the front's connections to quillon
        # and from the user's.
        sock.setsockopt(socket.IPPROTO_IP, BIND_ADDRESS_NO_PORT, 1)
        sock.settimeout(timeout)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
    except BaseException:
        sock.close()
        raise
    return sock


def lines_of_clients(clients, client):
    """Runs client(n, add) for n in range(<clients>) on threads of their own, all at once; each calls add(line) per
    exchange. The lines, once every client has ended."""
    lock = threading.Lock()
    lines = []

    def add(line):
        with lock:
            lines.append(line)

    threads = [threading.Thread(target=client, args=(n, add)) for n in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return "".join(line + "\n" for line in lines)
