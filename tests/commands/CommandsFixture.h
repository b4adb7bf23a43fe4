#pragma once
// The long-lived parts the session commands work with, built as the session manager builds
// them: options, session storage and lock, the session-timer thread, a pool of stand-in console
// clients and the command creator over the session commands' table; a throw-away application
// folder.

#include "FakeServer.h"

#include "console/BVClient.h"

#include "pipeline/CommandCreator.h"
#include "pipeline/SessionData.h"
#include "tests/sessions/Requests.h"
#include "tests/sessions/ServiceThread.h"
#include "tests/sessions/SessionOptions.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace quillon_test {

struct CommandOptions : SessionOptions {
    bool throughGw = false;
    bool serverAddrSet = true;
    std::wstring installPath;

    std::wstring getInstallPath() const override { return installPath; }
    bool getThroughGw() const override { return throughGw; }
    std::string getServerAddr() const override {
        if (!serverAddrSet) {
            throw std::runtime_error("ServerAddr - option is not set");
        }
        return SessionOptions::getServerAddr();
    }
};

class CommandsTest : public ::testing::Test {
protected:
    CommandsTest();
    ~CommandsTest() override;

    // Makes the command for the request's "action" through the creator.
    boost::shared_ptr<cgictl::CommandInThread> make(cgictl::CGI request);
    // Makes and runs it on this thread; its answer.
    std::string run(cgictl::CGI request);
    // Logs `user` in and returns the new SID (fails the test when the login fails).
    std::string login(const std::string& user = "admin", const std::string& password = "secret");

    bool stored(const std::string& sid);
    boost::shared_ptr<cgictl::SessionData> record(const std::string& sid);
    // Seconds from now until the session's expiry timer is due; read under the session's mutex.
    double secondsToExpiry(const std::string& sid);
    // Puts a record of the given status under a new SID, as the Negotiate front does.
    std::string storePlaceholder(cgictl::SessionStatus status);
    boost::filesystem::path sessionFolder(const std::string& sid) const;

    FakeServer& server = FakeServer::instance();
    TempDirectory folder;
    CommandOptions options;
    cgictl::SessionStorage storage;
    boost::shared_mutex storageLock;
    boost::asio::io_context timerService;
    ServiceThread timerThread{timerService};
    boost::shared_ptr<cgictl::ConsoleClientPool> pool;
    boost::shared_ptr<cgictl::CommandCreator> creator;
};

// Whether `text` is `before`, the "Set-Cookie" line of `sid` with an expiry date of the cookie
// format ("Thu, 10-Dec-2026 22:04:31 GMT"), then `after`.
bool isAnswerWithCookie(const std::string& text, const std::string& before, const std::string& sid,
                        const std::string& after);

}  // namespace quillon_test
