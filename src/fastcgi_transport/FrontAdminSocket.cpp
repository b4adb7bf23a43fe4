/*
 * Carries one command and its reply over a non-blocking Unix stream socket, with a single deadline
 * shared by the sends and the receives. Failures before the whole line is out return with sent
 * false, while later ones go through sentWithout, so a caller can tell whether the command may
 * still take effect.
 */
#include "fastcgi_transport/FrontAdminSocket.h"

#include "cctool/UniqueFd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cgictl {

namespace {

constexpr std::size_t kMaxReply = 64 * 1024;

FrontReply failure(FrontReply::Reach reach, int error) {
    FrontReply reply;
    reply.reach = reach;
    reply.error = error;
    return reply;
}

// A wait that ended without the socket being ready: out of time, or failed.
FrontReply waitFailure(int ready) {
    return ready == 0 ? failure(FrontReply::Reach::TimedOut, 0) : failure(FrontReply::Reach::Failed, errno);
}

// A failure after the command went out: the front may act on it all the same.
FrontReply sentWithout(FrontReply reply) {
    reply.sent = true;
    return reply;
}

// ENOENT is a path with no socket file, ECONNREFUSED a file nobody listens on. bringFrontToTrust
// tries again after Absent or Failed but gives up at once on Forbidden.
FrontReply connectFailure(int error) {
    switch (error) {
        case ENOENT:
        case ECONNREFUSED:
            return failure(FrontReply::Reach::Absent, error);
        case EACCES:
        case EPERM:
            return failure(FrontReply::Reach::Forbidden, error);
        default:
            return failure(FrontReply::Reach::Failed, error);
    }
}

// Waits until fd is ready for `events` or the deadline passes: 1 ready, 0 timed out, -1 failed (errno set).
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as timed out. It also keeps a negative
        // timeout from poll, which would then wait without end.
        if (left.count() <= 0) {
            return 0;
        }
        pollfd one{fd, events, 0};
        const int rc = ::poll(&one, 1, static_cast<int>(left.count()));
        // A signal restarts the wait with the time left worked out anew, so interruptions do not
        // stretch the deadline.
        if (rc >= 0 || errno != EINTR) {
            return rc;
        }
    }
}

}  // namespace

FrontReply askFront(const std::string& socketPath, const std::string& command, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes: with a
    // 108-byte sun_path the longest accepted path has 107 characters.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return failure(FrontReply::Reach::Failed, ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const cctool::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return failure(FrontReply::Reach::Failed, errno);
    }
    // A Unix socket connects at once or fails; EAGAIN is a full backlog, which the next try may find free.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno == EAGAIN ? failure(FrontReply::Reach::TimedOut, errno) : connectFailure(errno);
    }
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const int ready = waitFor(socket.get(), POLLOUT, deadline);
        if (ready <= 0) {
            // Part of the command may be out by now, but not its line end, so sent stays false.
            return waitFailure(ready);
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by default ends
        // the process.
        const ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return failure(FrontReply::Reach::Failed, errno);
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::shutdown(socket.get(), SHUT_WR);
    FrontReply reply;
    char buffer[4096];
    for (;;) {
        const int ready = waitFor(socket.get(), POLLIN, deadline);
        if (ready <= 0) {
            return sentWithout(waitFailure(ready));
        }
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        // The front's close is what marks the reply as whole.
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return sentWithout(failure(FrontReply::Reach::Failed, errno));
        }
        // With 65,000 bytes held and 4,096 received, only 536 are appended; the full buffer then
        // ends the exchange as Answered.
        reply.text.append(buffer, std::min(static_cast<std::size_t>(n), kMaxReply - reply.text.size()));
        if (reply.text.size() == kMaxReply) {
            break;
        }
    }
    reply.reach = FrontReply::Reach::Answered;
    reply.sent = true;
    return reply;
}

std::string frontReachText(const FrontReply& reply) {
    if (reply.reach == FrontReply::Reach::TimedOut && reply.error == 0) {
        return "no reply within the time";
    }
    return std::strerror(reply.error);
}

}  // namespace cgictl
