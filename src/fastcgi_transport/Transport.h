#pragma once
// The FastCGI kit's operating-system layer: every connection the kit sees is a TLS server
// session on a TCP socket of the loopback listener. The kit reaches it through the OS_*
// functions of fcgios.h (OsLayer.cpp); the connection manager calls the few functions
// below that the kit has no call for. All functions are thread-safe; one connection is
// used by one thread at a time.

#include <chrono>
#include <cstddef>
#include <string>

namespace cgictl {

// Results of transportLibInit.
inline constexpr int kTransportOk = 0;
inline constexpr int kTransportFailed = -1;
inline constexpr int kTransportTlsFailed = -3;

// Results of transportCreateListener besides a descriptor.
inline constexpr int kListenSocketFailed = -4;
inline constexpr int kListenFailed = -5;
inline constexpr int kListenBindFailed = -12;
inline constexpr int kListenNoPort = -13;       // the listen text names no usable port
inline constexpr int kListenHostRefused = -14;  // the listen text names another host

// How long a write may wait without the peer taking any byte, unless set otherwise.
inline constexpr std::chrono::milliseconds kDefaultWriteStallTimeout{60000};

// How long a new connection may take to complete its TLS handshake.
inline constexpr std::chrono::milliseconds kHandshakeTimeout{3000};

using TransportClock = std::chrono::steady_clock;

// Sets up OpenSSL, makes the in-memory certificate (once per process) and the TLS
// context. 0 on success or when already set up, kTransportTlsFailed when the TLS set-up
// failed (the reason is on the thread's OpenSSL error queue), kTransportFailed otherwise.
int transportLibInit();

// Closes the listener and frees the TLS context. Open connections stay usable.
void transportLibShutdown();

// Opens the listener on the `Listen` text ("localhost:9000" or ":9000"), bound to
// 127.0.0.1 only. Returns its descriptor (>= 1) or one of the kListen* codes. Sets up
// the transport first when it was shut down, and clears a pending shutdown.
int transportCreateListener(const char* listen, int backlog);

// Waits for a connection from an admitted web server (webServerAddrs: the
// FCGI_WEB_SERVER_ADDRS list or null), runs the TLS handshake (at most
// kHandshakeTimeout) and returns the connection's descriptor, or -1 when the
// handshake failed, accepting failed, or a shutdown is pending (seen within a second;
// the transport is then shut down). Refused peers are closed and waiting goes on.
// The same as transportAcceptSocket followed by transportEstablish.
int transportAccept(const char* webServerAddrs);

// The waiting part of transportAccept: the accepted socket of an admitted peer, not yet a
// connection of the transport (no TLS yet), or -1 as transportAccept. Quick once a peer
// has connected, so it may run under a lock that the handshake must not hold.
int transportAcceptSocket(const char* webServerAddrs);

// Runs the TLS handshake on a socket from transportAcceptSocket (at most
// kHandshakeTimeout) and makes it a connection: its descriptor, or -1 with the socket
// closed.
int transportEstablish(int socket);

// While off on the calling thread, transportAccept fails at once (errno EAGAIN) instead
// of waiting: a thread reading the next request of a kept connection outside the accept
// mutex must not start accepting new connections when that connection has ended.
// On by default; per thread.
void transportSetAcceptEnabled(bool enabled);

// Reads or writes through the connection's TLS session. Read returns the bytes read,
// 0 at the end of the stream, -1 on failure; write returns len or -1. Both wait in
// one-second steps and fail when a shutdown is pending and the peer makes no progress.
// A read also fails (errno ETIMEDOUT) once the connection's read deadline has passed; every
// sending (a write, a flush, the sending before a read or a close) fails (ETIMEDOUT) once the
// peer has taken no byte for the write stall time, so a reader that stops holds no thread.
int transportRead(int fd, char* buffer, std::size_t len);
int transportWrite(int fd, const char* buffer, std::size_t len);

// While a connection is corked, what transportWrite sends gathers (up to 64 KiB, then it goes out) and leaves
// together: at transportFlush, at uncorking, and before the connection reads, waits for data or closes. So the
// records of one answer reach the web server in one piece, and a flush still reaches it at once. A new
// connection is not corked. Both return 0, or -1 when sending failed or fd is not a connection.
int transportSetCorked(int fd, bool corked);
int transportFlush(int fd);

// Sends what the connection gathered, then waits until its send queue is empty: the peer has taken every byte.
// 0, or -1 when sending failed (EIO), the queue made no progress for the write stall time (ETIMEDOUT), a
// shutdown is pending, or fd is not a connection (EBADF).
int transportWaitSent(int fd);

// Ends a connection: sends the TLS close-notify, then (with shutDown) shuts the sending
// side and drains what the peer still sends (each wait up to 2 s, at most 10 s in all),
// closes the socket and frees the session. 0, or -1 for a descriptor that is not a
// connection of the transport (nothing is closed then).
int transportClose(int fd, bool shutDown);
int transportIpcClose(int fd, bool shutDown);

// Ends the connection abnormally: every later write and flush fails, its close sends nothing
// more and resets the socket, so that the web server ends the client's answer as failed at
// once. For an answer that cannot be completed after part of it went out. 0, or -1 for an
// unknown descriptor.
int transportAbort(int fd);

// The write stall time of every connection (at least 1 ms); kDefaultWriteStallTimeout until set.
void transportSetWriteStallTimeout(std::chrono::milliseconds timeout);

// Asks every wait of the transport to give up; never cleared until a new listener opens.
void transportShutdownPending();
bool transportIsShutdownPending();

// Every read of the connection fails once `deadline` has passed, so that a peer that
// sends part of a request and pauses cannot hold its reader. TransportClock::time_point::max()
// (the state of a new connection) sets none. Ignored for an unknown descriptor.
void transportSetReadDeadline(int fd, TransportClock::time_point deadline);

// True once the connection has data to read (or has ended or failed), false when
// timeout passed first. An unknown descriptor counts as failed.
bool transportWaitReadable(int fd, std::chrono::milliseconds timeout);

// The public certificate of this process in PEM form; empty before transportLibInit.
std::string transportCertificatePem();

}  // namespace cgictl
