#include "fastcgi_transport/FrontTrust.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"

namespace {

using namespace std::chrono_literals;
using Outcome = cgictl::FrontTrustResult::Outcome;

// A certificate and its SHA-1 fingerprint as openssl x509 -fingerprint gives it.
const char* const kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfzCCASWgAwIBAgIUVL0hnSvZec9sLM7RcKyCcKDowMowCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNDA5NTUzMFoYDzIxMjYxMTIw\n"
    "MDk1NTMwWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAR1crb6Mp+pi01Zur27KEhiz23EGIpv593+wwCB29lgTgjOtx5Mg3S/\n"
    "rjn7uS065sIKfeomrEoNVrGQmVoseifIo1MwUTAdBgNVHQ4EFgQUVmi17ec625Zr\n"
    "ytZwH3DodK4KG+EwHwYDVR0jBBgwFoAUVmi17ec625ZrytZwH3DodK4KG+EwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBelWnwiWHOwtnJ9elfVxlT\n"
    "DSAs3Yobi+sb4ITQNk7+GgIhAKoEGu9P5NL0ojghlPLgePrnaVa/FO3l8fVoLzUD\n"
    "8OTv\n"
    "-----END CERTIFICATE-----\n";
const char* const kFingerprint = "B950D7D165C6A23B6CD0063035A6263381EE6B3C";
const char* const kOtherFingerprint = "9BC35393490F28846C565677B7D4B0890C9C9879";

// What HAProxy 2.6 answers "show ssl ca-file <file>:1" with when the file holds the certificate of that fingerprint.
std::string caFileShown(const std::string& fingerprint) {
    return "Filename: /var/lib/q/fastcgi-cert.pem\nStatus: Unused\n \nCertificate #1:\nSerial: 00\n"
           "Algorithm: RSA2048\nSHA1 FingerPrint: " +
           fingerprint + "\nSubject: /CN=localhost\nIssuer: /CN=localhost\n\n";
}

// A stand-in for the front's master socket: each connection's command (its line, once the client has ended its
// sending side) is recorded and answered by the reply function, then closed; a command the function gives no reply
// to is left unanswered, its connection open until the stand-in ends.
class FakeMasterSocket {
public:
    using Reply = std::function<std::optional<std::string>(const std::string& command)>;

    FakeMasterSocket(std::string path, Reply reply) : path_(std::move(path)), reply_(std::move(reply)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            ADD_FAILURE() << "the fake master socket cannot listen at " << path_ << ": " << std::strerror(errno);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeMasterSocket() {
        stopping_ = true;
        thread_.join();
        for (const int connection : unanswered_) {
            ::close(connection);
        }
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    FakeMasterSocket(const FakeMasterSocket&) = delete;
    FakeMasterSocket& operator=(const FakeMasterSocket&) = delete;

    std::vector<std::string> commands() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd one{listener_, POLLIN, 0};
            if (::poll(&one, 1, 10) <= 0) {
                continue;
            }
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::string command;
            char buffer[512];
            ssize_t n;
            while ((n = ::read(connection, buffer, sizeof buffer)) > 0) {
                command.append(buffer, static_cast<std::size_t>(n));
            }
            if (!command.empty() && command.back() == '\n') {
                command.pop_back();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(command);
            }
            const std::optional<std::string> reply = reply_(command);
            if (!reply) {
                unanswered_.push_back(connection);
                continue;
            }
            if (::write(connection, reply->data(), reply->size()) < 0) {
                ADD_FAILURE() << "the fake master socket could not answer";
            }
            ::close(connection);
        }
    }

    const std::string path_;
    const Reply reply_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<int> unanswered_;
    std::thread thread_;
};

// A front that holds one certificate for the file and may take another on reload.
struct FrontModel {
    std::string holds;          // the fingerprint it holds
    std::string afterReload;    // the fingerprint it holds once reloaded
    std::string showReply;      // when not empty, its answer to "show" instead of the file's details
    std::string reloadReply;    // its answer to "reload" (2.6 says nothing)
    bool answersReload = true;  // false: it reloads, but its answer comes after any timeout
};

FakeMasterSocket::Reply frontOf(FrontModel model) {
    auto state = std::make_shared<FrontModel>(std::move(model));
    return [state](const std::string& command) -> std::optional<std::string> {
        if (command == "reload") {
            state->holds = state->afterReload;
            return state->answersReload ? std::optional<std::string>(state->reloadReply) : std::nullopt;
        }
        return state->showReply.empty() ? caFileShown(state->holds) : state->showReply;
    };
}

cgictl::FrontTrustTiming quickTiming() {
    cgictl::FrontTrustTiming timing;
    timing.retryEvery = 20ms;
    timing.retryFor = 300ms;
    timing.confirmEvery = 20ms;
    timing.confirmFor = 300ms;
    timing.replyTimeout = 2000ms;
    return timing;
}

bool sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
    return true;
}

class FrontTrustTest : public ::testing::Test {
protected:
    cgictl::FrontTrustRequest request() const { return {socketPath, "/var/lib/q/fastcgi-cert.pem", kCertificate}; }
    cgictl::FrontTrustResult bring(const cgictl::FrontTrustPause& pause = sleepFor) const {
        return cgictl::bringFrontToTrust(request(), quickTiming(), pause);
    }

    quillon_test::TempDirectory folder;
    const std::string socketPath = folder.file("master.sock");
    const std::string show = "@1 show ssl ca-file /var/lib/q/fastcgi-cert.pem:1";
};

TEST_F(FrontTrustTest, TheFrontIsReloadedOnlyWhenItHoldsAnotherCertificateAndEachRefusalEndsTheAttempt) {
    struct Case {
        const char* name;
        FrontModel front;
        Outcome outcome;
        std::vector<std::string> commands;  // the first ones the front is sent
    };
    const std::string unknownCommand = "Unknown command: '@1'\n\nThe following commands are valid at this level:\n";
    const Case cases[] = {
        {"holds this start's certificate", {kFingerprint, kFingerprint, "", ""}, Outcome::AlreadyTrusted, {show}},
        {"takes it on reload", {kOtherFingerprint, kFingerprint, "", ""}, Outcome::Reloaded, {show, "reload", show}},
        {"a later version's answer to reload",
         {kOtherFingerprint, kFingerprint, "", "Success=1\n--\n"},
         Outcome::Reloaded,
         {show, "reload", show}},
        {"loads no such ca-file",
         {"", "", "Can't display the CA file : Not found!\n", ""},
         Outcome::NotConfigured,
         {show}},
        // HAProxy 2.6's answers on a master socket made at level user.
        {"its socket is at level user", {"", "", "Can't allocate memory!\n\n", ""}, Outcome::Refused, {show}},
        {"its socket's level may show but not reload",
         {kOtherFingerprint, kFingerprint, "", "Permission denied\n\n"},
         Outcome::Refused,
         {show, "reload"}},
        {"its reload fails",
         {kOtherFingerprint, kOtherFingerprint, "", ""},
         Outcome::ReloadFailed,
         {show, "reload", show}},
        {"a later version's failed reload",
         {kOtherFingerprint, kFingerprint, "", "Success=0\n--\n[ALERT] ...\n"},
         Outcome::ReloadFailed,
         {show, "reload"}},
        {"a worker's stats socket", {"", "", unknownCommand, ""}, Outcome::Unexpected, {show}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeMasterSocket front(socketPath, frontOf(c.front));
        const cgictl::FrontTrustResult result = bring();
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        const std::vector<std::string> commands = front.commands();
        ASSERT_GE(commands.size(), c.commands.size());
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + c.commands.size()), c.commands);
        // However long it waits for a reload to take, the front is reloaded once.
        EXPECT_LE(std::count(commands.begin(), commands.end(), "reload"), 1);
    }
}

// A reload can take the front longer than a reply's timeout to answer (its master re-executes itself): the command
// reached it all the same, so it counts as sent. The front is not reloaded twice, and one that then holds this
// start's certificate was reloaded, not found trusting it already.
TEST_F(FrontTrustTest, AReloadWhoseAnswerIsLateCountsAsSent) {
    struct Case {
        const char* name;
        std::string afterReload;
        Outcome outcome;
    };
    const Case cases[] = {
        {"the reload takes", kFingerprint, Outcome::Reloaded},
        {"the reload fails", kOtherFingerprint, Outcome::ReloadFailed},
    };
    cgictl::FrontTrustTiming timing = quickTiming();
    timing.replyTimeout = 1000ms;
    timing.retryFor = 5000ms;
    timing.confirmFor = 1000ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeMasterSocket front(socketPath, frontOf({kOtherFingerprint, c.afterReload, "", "", false}));
        const cgictl::FrontTrustResult result = cgictl::bringFrontToTrust(request(), timing, sleepFor);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        const std::vector<std::string> commands = front.commands();
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
                  (std::vector<std::string>{show, "reload", show}));
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "reload"), 1);
    }
}

// Each failure's log line names what the administrator checks: the front's words, and the cause they point to.
TEST_F(FrontTrustTest, EachFailureIsReportedWithTheFrontsWordsAndWhatToCheck) {
    struct Case {
        Outcome outcome;
        const char* detail;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {Outcome::Forbidden, "Permission denied", {"refused quillon (Permission denied)", "owned by quillon's user"}},
        {Outcome::Refused,
         "Can't allocate memory!",
         {"(Can't allocate memory!)", "level user?", "level operator or admin", ",level,operator"}},
        {Outcome::Unexpected, "Unknown command: '@1'", {"(Unknown command: '@1')", "not a stats socket"}},
        {Outcome::NotConfigured, "Can't display the CA file : Not found!", {"loads no ca-file", "ca-file /var/lib/q"}},
    };
    for (const Case& c : cases) {
        const std::string report = cgictl::frontTrustReport(request(), {c.outcome, c.detail}, quickTiming());
        for (const std::string& part : c.says) {
            EXPECT_NE(report.find(part), std::string::npos) << report << "\nlacks: " << part;
        }
        EXPECT_NE(report.find("it answers 503"), std::string::npos) << report;
    }
}

TEST_F(FrontTrustTest, AFrontThatIsNotUpYetIsToldOnceItIs) {
    // The front starting beside this process: it read the file before the new certificate was written, and its
    // socket comes a moment later.
    std::optional<FakeMasterSocket> front;
    int pauses = 0;
    const cgictl::FrontTrustResult result = bring([&](std::chrono::milliseconds duration) {
        if (++pauses == 3) {
            front.emplace(socketPath, frontOf({kOtherFingerprint, kFingerprint, "", ""}));
        }
        return sleepFor(duration);
    });
    EXPECT_EQ(result.outcome, Outcome::Reloaded) << result.detail;
    ASSERT_TRUE(front);
    EXPECT_EQ(front->commands(), (std::vector<std::string>{show, "reload", show}));
}

TEST_F(FrontTrustTest, AMissingFrontIsTriedForABoundedTimeAndAStopEndsTheWaitAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    const cgictl::FrontTrustResult missing = bring();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(missing.outcome, Outcome::Unreachable);
    EXPECT_NE(missing.detail.find("No such file"), std::string::npos) << missing.detail;
    EXPECT_GE(took, quickTiming().retryFor);
    EXPECT_LT(took, 5s);

    // A socket file nobody listens on any more: the front's, left behind when it ended.
    { const FakeMasterSocket gone(socketPath, frontOf({kFingerprint, kFingerprint, "", ""})); }
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    const cgictl::FrontTrustResult refused = bring();
    EXPECT_EQ(refused.outcome, Outcome::Unreachable);
    EXPECT_NE(refused.detail.find("refused"), std::string::npos) << refused.detail;

    int pauses = 0;
    const cgictl::FrontTrustResult stopped = bring([&](std::chrono::milliseconds) { return ++pauses < 2; });
    EXPECT_EQ(stopped.outcome, Outcome::Stopped);
    EXPECT_EQ(pauses, 2);
}

TEST_F(FrontTrustTest, TheCaFileIsNamedAsOneArgumentOfTheFrontsCommandLine) {
    const FakeMasterSocket front(socketPath, frontOf({kFingerprint, kFingerprint, "", ""}));
    const cgictl::FrontTrustRequest spaced{socketPath, "/srv/my app;x/fastcgi-cert.pem", kCertificate};
    EXPECT_EQ(cgictl::bringFrontToTrust(spaced, quickTiming(), sleepFor).outcome, Outcome::AlreadyTrusted);
    EXPECT_EQ(front.commands(), (std::vector<std::string>{"@1 show ssl ca-file /srv/my\\ app\\;x/fastcgi-cert.pem:1"}));
}

// A stop that comes while the front answers which certificate it holds ends the attempt there: the reload, a
// second exchange as long as the first, would hold the stop for another reply's timeout.
TEST_F(FrontTrustTest, AStopDuringTheShowEndsTheAttemptBeforeTheReload) {
    std::atomic<bool> stopAsked{false};
    const auto other = frontOf({kOtherFingerprint, kFingerprint, "", ""});
    const FakeMasterSocket front(socketPath, [&](const std::string& command) {
        stopAsked = true;
        return other(command);
    });
    const cgictl::FrontTrustResult result =
        bring([&](std::chrono::milliseconds duration) { return !stopAsked && sleepFor(duration); });
    EXPECT_EQ(result.outcome, Outcome::Stopped);
    EXPECT_EQ(front.commands(), std::vector<std::string>{show});
}

// The same stop through the update on its thread, as the connection manager's stop asks it: the front answers that
// it holds another certificate only once the stop was asked, and is not asked to reload; the destructor then ends
// the update.
TEST_F(FrontTrustTest, TheUpdateStoppedDuringASlowShowSendsNoReload) {
    std::atomic<bool> showing{false};
    std::atomic<bool> stopAsked{false};
    const auto other = frontOf({kOtherFingerprint, kFingerprint, "", ""});
    const FakeMasterSocket front(socketPath, [&](const std::string& command) {
        showing = true;
        quillon_test::within(10s, [&] { return stopAsked.load(); });
        return other(command);
    });
    auto update = std::make_unique<cgictl::FrontTrustUpdate>(request(), quickTiming());
    ASSERT_TRUE(quillon_test::within(10s, [&] { return showing.load(); }));
    update->stop();
    stopAsked = true;
    update.reset();
    EXPECT_EQ(front.commands(), std::vector<std::string>{show});
}

TEST_F(FrontTrustTest, TheUpdateOnItsThreadEndsPromptlyWhenDestroyed) {
    cgictl::FrontTrustTiming slow = quickTiming();
    slow.retryEvery = 10s;
    slow.retryFor = 60s;
    const auto started = std::chrono::steady_clock::now();
    { const cgictl::FrontTrustUpdate update(request(), slow); }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
