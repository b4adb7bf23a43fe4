#pragma once

#include <chrono>
#include <string>

namespace cgictl {

// What one exchange with the web server's admin socket came to.
struct FrontReply {
    enum class Reach {
        Answered,   // text holds the whole reply (possibly empty: the front closed without a word)
        Absent,     // no socket there, or nothing listens on it (the front is down or not yet up)
        Forbidden,  // the socket's permissions keep this process out
        TimedOut,   // connected, but the reply did not end within the timeout
        Failed      // any other failure of the socket calls
    };
    Reach reach = Reach::Failed;
    std::string text;
    int error = 0;      // errno of the failure when not Answered
    bool sent = false;  // the whole command reached the socket, whatever came of the reply
};

// One command to the web server in front over its Unix admin socket: connects, sends the command and a line end,
// ends its sending side (the front's master socket answers only then) and reads the reply until the front closes.
// The whole exchange takes at most about `timeout`; a reply is cut at 64 KiB. Never throws; thread-safe.
FrontReply askFront(const std::string& socketPath, const std::string& command, std::chrono::milliseconds timeout);

// "<reason>" of a failed exchange for a log line: the system's text for its error, or "no reply within the time".
std::string frontReachText(const FrontReply& reply);

}  // namespace cgictl
