#pragma once
// The FastCGI kit's operating-system layer: every connection the kit sees is a TLS server
// session on a TCP socket of the loopback listener. The kit reaches it through the OS_*
// functions of fcgios.h (OsLayer.cpp); the connection manager calls the few functions
// below that the kit has no call for. All functions are thread-safe; one connection is
// used by one thread at a time.
//
// A poller, made with the listener, accepts the connections, runs their TLS handshakes, reads each request into
// its connection's buffer and keeps kept connections between requests; the handler threads waiting in the kit's
// accept run it, a few at once. The accept hands a handler thread a connection only once its next request is
// whole, and the kit's reads are served from that buffer: a request still arriving, or a kept connection waiting
// for its next one, holds no handler thread. A request its web server aborts while its body is arriving (its client
// left) never reaches one: the poller answers it with its FCGI_END_REQUEST, and a kept connection stays kept; one
// not kept ends after that record as a connection closed after its answer does.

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

// How long a new connection may take to complete its TLS handshake: as long as the web server waits for it (the
// front's timeout connect). The front's whole burst of handshakes took up to 2.6 s on two cores shared with eight
// busy loops, and a connection closed before it is done costs its request a second before the front tries again.
inline constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
// A new connection that sends no byte within this of its handshake is closed. The front sends its request right
// after its handshake, yet seconds later on such a machine.
inline constexpr std::chrono::milliseconds kFirstRecordWait{5000};
// From its first byte, a request's head and body must have come within this.
inline constexpr std::chrono::milliseconds kRequestReadTimeout{10000};

// The most connections open at once, draining ones aside. At the cap a connection past its first moments without a
// whole request makes room for a new one, else the kept connection idle longest, else one whose answer stands
// still; never one whose request was taken. With none of these new ones wait in the listen backlog (admitNew in
// ConnectionBounds.h gives the order). Above what the shipped front opens (its server maxconn, at most 192) and well
// below the process's 1024 descriptors, of which sessions, served files and the trace take their share; each costs
// a few kilobytes while idle and at most the request limit while a request comes.
inline constexpr std::size_t kMaxConnections = 256;
// The most connections open at once apart from the cap: draining ones, and kept ones retired at the cap to make room
// until their next answer (ConnectionTable::retire). Past it a closed connection is not drained, and the cap closes
// a kept one at once.
inline constexpr std::size_t kMaxDraining = 256;
// A kept connection retired at the cap that brings no request for this long is closed: the web server is not using
// it, so it is not writing on it either. A front that takes its idle connections in turn, as HAProxy does, reuses one
// within milliseconds under load.
inline constexpr std::chrono::milliseconds kRetiredIdle{1000};

// The socket send buffer of every connection: what the kernel holds for a web server that does not read.
inline constexpr int kSocketSendBuffer = 64 * 1024;
// The largest TCP segment of the connections, so that a slow reader's bytes move, and show as progress, in
// pieces it takes a few seconds at most to read.
inline constexpr int kSegmentSize = 16 * 1024;

// What one request may bring besides its body: its head (the front's whole buffer, 64 KiB) and its records'
// heads and padding.
inline constexpr std::size_t kRequestHeadAllowance = 64 * 1024 + 16 * 1024;
// The body limit until transportSetBodyLimit.
inline constexpr std::size_t kDefaultBodyLimit = 65535;

// How long a transfer may go on once a stop is pending: past it every write fails, however steadily its peer reads,
// and a request whose answer has not begun gets the stop answer (transportEndUnbegunRequests).
inline constexpr std::chrono::milliseconds kStopGrace{1000};

using TransportClock = std::chrono::steady_clock;

// Sets up OpenSSL, makes the in-memory certificate (once per process) and the TLS
// context. 0 on success or when already set up, kTransportTlsFailed when the TLS set-up
// failed (the reason is on the thread's OpenSSL error queue), kTransportFailed otherwise.
int transportLibInit();

// Closes the listener and frees the TLS context. Open connections stay usable.
void transportLibShutdown();

// Opens the listener on the `Listen` text ("localhost:9000" or ":9000"), bound to
// 127.0.0.1 only, and makes the poller for it, which admits the peers of the FCGI_WEB_SERVER_ADDRS list (as the
// kit reads it; none: every peer). Returns its descriptor (>= 1) or one of the kListen* codes; after
// kListenSocketFailed, kListenBindFailed and kListenFailed from the socket, bind or listen call, errno holds its
// reason. Sets up the transport first when it was shut down, and clears a pending shutdown.
int transportCreateListener(const char* listen, int backlog);

// Waits (at most two seconds, polling in turn with the other waiting threads) for a connection whose next request
// has come whole, or was cut short, and hands it to the calling thread, which then owns it until transportPark or
// transportClose. Returns its descriptor, or -1 with errno EAGAIN when none came, or ESHUTDOWN when a shutdown is
// pending (the transport is then shut down). The list argument of the kit is not used: the poller admitted the peer
// already.
int transportAccept(const char* webServerAddrs);

// Hands a kept connection whose request is finished back to the poller (what the peer sent after that request
// stays for the next one), after sending what it gathered. Its next request is taken only once the answer has
// left: a peer that does not read its answers holds no handler thread in a write. 0, or -1 when sending failed, the
// transport is shutting down, the connection's request was cut short (save one refused on its head:
// transportBodyRefused) or the connection was retired at the cap (it ends with this answer): the connection is then
// closed; EBADF for an unknown descriptor.
int transportPark(int fd);

// The largest body a request may announce (its CONTENT_LENGTH) and bring, for connections accepted from now on;
// kDefaultBodyLimit until set. A request may bring that and kRequestHeadAllowance in all. One that announces more
// is handed over once its head is whole, its body reads failing (EMSGSIZE), so it is refused without waiting for
// a body that would not be read (transportBodyRefused).
void transportSetBodyLimit(std::size_t bytes);

// True when the connection's request was handed over on its head alone, its body announced over the body limit:
// no byte of the body is the handler's to read. The web server may be sending that body still, and may already
// hold the connection for its next request once it has read the answer: a kept connection stays kept, and once it
// is parked the poller takes the rest of the refused request's records out as they come, until its empty STDIN
// record, its FCGI_ABORT_REQUEST or the next FCGI_BEGIN_REQUEST; between its records it waits as a kept
// connection between requests does. Past the request limit that rest is taken on while it comes (the web server
// may have written a whole body before it read the answer, and kept the connection); a record of it that comes
// longer than kRequestReadTimeout after it passed the limit ends the connection as one closed after its answer
// ends: its close-notify and end leave and what the web server still sends is read and dropped (draining), so that
// no reset meets its last writes. A record of that rest that stalls mid-way for kRequestReadTimeout closes the
// connection at once.
bool transportBodyRefused(int fd);

// Read serves the bytes of the request the connection was handed with, never waiting: -1 past them, with
// errno ETIMEDOUT when the request did not come whole in time, EMSGSIZE when it would bring more than the request
// limit or announces a body over the body limit, EIO otherwise. Write sends through the connection's TLS session
// and returns len or -1; it waits in one-second steps. Every sending (a write, a flush, the sending before a close)
// fails (ETIMEDOUT) once the connection's send queue has not shrunk for the write stall time, so a reader that stops
// holds no thread and one that reads slowly is never cut; once a shutdown is pending, it fails (ESHUTDOWN) when the
// peer makes no progress for a step, and from kStopGrace after the shutdown whatever the peer does. A write past the
// grace on a connection whose answer has not begun first ends its request with the stop answer, as
// transportEndUnbegunRequests does; on a connection the stop answered, every sending fails (ESHUTDOWN).
int transportRead(int fd, char* buffer, std::size_t len);
int transportWrite(int fd, const char* buffer, std::size_t len);

// While a connection is corked, what transportWrite sends gathers (up to 64 KiB, then it goes out) and leaves
// together: at transportFlush, at uncorking, and when the connection is parked or closed. So the
// records of one answer reach the web server in one piece, and a flush still reaches it at once. A new
// connection is not corked. Both return 0, or -1 when sending failed (as a write fails) or fd is not a connection.
int transportSetCorked(int fd, bool corked);
int transportFlush(int fd);

// Sends what the connection gathered, then waits until its send queue is empty: the peer has taken every byte.
// 0, or -1 when sending failed (as a write fails), the queue made no progress for the write stall time
// (ETIMEDOUT), kStopGrace passed since a shutdown (ESHUTDOWN), or fd is not a connection (EBADF).
int transportWaitSent(int fd);

// Ends a connection: sends the TLS close-notify, then (with shutDown) shuts the sending
// side and leaves the poller to drain what the peer still sends (each wait up to 2 s, at most 10 s in all) before
// it closes the socket; without, or without a running poller, closes it at once. A connection the stop answered is
// only closed: its end went out with that answer. 0, or -1 for a descriptor that is not a connection of the
// transport (nothing is closed then).
int transportClose(int fd, bool shutDown);
int transportIpcClose(int fd, bool shutDown);

// Ends the connection abnormally: every later write and flush fails, and the sending side is shut after what is
// already queued and what the socket takes at once of what was gathered, with no end record and no close-notify, so
// that the web server ends the client's answer as failed once it has taken those bytes. For an answer that cannot be
// completed after part of it went out. 0, or -1 for an unknown descriptor.
int transportAbort(int fd);

// The write stall time of every connection (at least 1 ms); kDefaultWriteStallTimeout until set.
void transportSetWriteStallTimeout(std::chrono::milliseconds timeout);

// Asks every wait of the transport to give up; never cleared until a new listener opens.
void transportShutdownPending();
bool transportIsShutdownPending();

// The stop answer: the STDOUT text (head and body) of the answer a request gets whose answer had not begun when the
// stop's grace ended. Empty until set: such a request's connection then ends with no answer. Set before the
// shutdown; it stays for later stops.
void transportSetStopAnswer(std::string stdoutText);

// Once kStopGrace has passed since a shutdown, ends every request a handler thread is serving whose answer has not
// begun (no byte of it handed to the TLS session yet): sends the stop answer in records of the request's id, its
// END_REQUEST, the close-notify and the end of the stream, as far as the socket takes them at once. The web server
// then neither waits for the request nor sends it again, to run a second time, as it would one that got no byte.
// The handler thread keeps the connection, but never uses its session again: its sending fails, its close only
// closes the socket. An answer begun is left to its handler thread, and past the grace its sending fails. Never
// waits. Returns how many requests it ended: none within the grace. Thread-safe.
std::size_t transportEndUnbegunRequests();

// The public certificate of this process in PEM form; empty before transportLibInit.
std::string transportCertificatePem();

}  // namespace cgictl
