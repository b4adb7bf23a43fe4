#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cgictl {

// The web server in front (HAProxy) verifies this process's certificate against the ca-file it read when it
// started or was last reloaded, and a new certificate is made at every start: after a restart the front must read
// the file again. Its master socket (haproxy -S ...,level,operator) can tell which certificate a ca-file holds
// ("@1 show ssl ca-file <file>:1") and reload the front ("reload"), which keeps its clients; its workers'
// "set ssl ca-file" does not reach the ca-file of a server line in HAProxy 2.6.

struct FrontTrustRequest {
    std::string adminSocket;      // the front's master socket
    std::string certificateFile;  // the ca-file, named as the front's configuration names it
    std::string certificatePem;   // what that file now holds
};

struct FrontTrustTiming {
    // While the front cannot be reached (down, starting, busy), how often and how long it is tried.
    std::chrono::milliseconds retryEvery{1000};
    std::chrono::milliseconds retryFor{60000};
    // After the reload, how often and how long the front is asked whether it has taken the certificate.
    std::chrono::milliseconds confirmEvery{200};
    std::chrono::milliseconds confirmFor{15000};
    std::chrono::milliseconds replyTimeout{3000};
};

struct FrontTrustResult {
    enum class Outcome {
        AlreadyTrusted,  // the front had read this certificate already: nothing was done
        Reloaded,        // the front was reloaded and now holds this certificate
        Unreachable,     // the socket was missing, refused or silent for the whole retry time
        Forbidden,       // the socket's permissions keep this process out
        Refused,         // the front refused the commands: its socket's level is below operator
        NotConfigured,   // the front loads no ca-file of that name
        ReloadFailed,    // reloaded, the front still holds another certificate (its reload failed)
        Unexpected,      // an answer no master socket gives (a worker's stats socket, another program)
        Stopped          // asked to stop first
    };
    Outcome outcome = Outcome::Stopped;
    std::string detail;  // the last failure's reason or the front's words, for the log
};

// Waits for `duration` unless asked to stop; false when asked to stop. With zero it only asks.
using FrontTrustPause = std::function<bool(std::chrono::milliseconds)>;

// Brings the front to trust the certificate: asks which certificate it holds for the file, reloads it when that
// is another one and waits until it holds the new one. Blocks for at most about retryFor + confirmFor. Asks
// `pause` before every exchange with the front but the first, so a stop waits for at most one reply's timeout.
FrontTrustResult bringFrontToTrust(const FrontTrustRequest& request, const FrontTrustTiming& timing,
                                   const FrontTrustPause& pause);

// The log line of a result: what happened, and what an administrator does about a failure.
std::string frontTrustReport(const FrontTrustRequest& request, const FrontTrustResult& result,
                             const FrontTrustTiming& timing);

// Runs bringFrontToTrust on a thread of its own from construction, so that the start of this process never waits
// for the front, and logs the result (trace and event log). The destructor stops it and joins it: it waits for
// at most the exchange with the front under way, a reply's timeout.
class FrontTrustUpdate {
public:
    explicit FrontTrustUpdate(FrontTrustRequest request, FrontTrustTiming timing = {});
    ~FrontTrustUpdate();
    FrontTrustUpdate(const FrontTrustUpdate&) = delete;
    FrontTrustUpdate& operator=(const FrontTrustUpdate&) = delete;

    // Asks the update to stop and returns at once: no further exchange with the front begins, and a pause ends
    // now. A stop asks early, so that the exchange under way ends while the rest of the process stops.
    void stop();

private:
    bool pause(std::chrono::milliseconds duration);

    const FrontTrustRequest request_;
    const FrontTrustTiming timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace cgictl
