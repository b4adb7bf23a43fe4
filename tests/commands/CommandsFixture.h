#pragma once
// The pipeline's long-lived parts (PipelineParts) over the shipped session commands, with console clients
// that run every action on the FakeServer.

#include "FakeServer.h"

#include "pipeline/CommandCreator.h"
#include "pipeline/SessionData.h"
#include "tests/support/PipelineParts.h"
#include "tests/support/Requests.h"
#include "tests/support/SessionOptions.h"

#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace quillon_test {

struct CommandOptions : SessionOptions {
    bool throughGw = false;
    bool serverAddrSet = true;
    std::wstring installPath;
    std::wstring sspUser = L"portal";
    std::wstring sspPassword = L"portal-pw";
    std::wstring sspHost = L"https://portal.corvane.test";

    std::wstring getInstallPath() const override { return installPath; }
    bool getThroughGw() const override { return throughGw; }
    std::wstring getSSPUserDownloader() const override { return sspUser; }
    std::wstring getSSPUserData() const override { return sspPassword; }
    std::wstring getSSPHostDownloader() const override { return sspHost; }
    std::string getServerAddr() const override {
        if (!serverAddrSet) {
            throw std::runtime_error("ServerAddr - option is not set");
        }
        return SessionOptions::getServerAddr();
    }
};

// The options come first: the parts point them at their folder.
struct CommandOptionsHolder {
    CommandOptions options;
};

class CommandsTest : public ::testing::Test, protected CommandOptionsHolder, protected PipelineParts {
protected:
    CommandsTest();
    ~CommandsTest() override;

    // Makes the command for the request's "action" through the creator.
    boost::shared_ptr<cgictl::CommandInThread> make(cgictl::CGI request);
    // The console client of a stored session.
    static const FakeConsoleClient& clientOf(const cgictl::SessionData& session);
    // Logs `user` in and returns the new SID (fails the test when the login fails).
    std::string login(const std::string& user = "admin", const std::string& password = "secret");

    boost::shared_ptr<cgictl::SessionData> record(const std::string& sid);
    // Seconds from now until the session's expiry timer is due; read under the session's mutex.
    double secondsToExpiry(const std::string& sid);
    // Puts a record of the given status under a new SID, as the Negotiate front does.
    std::string storePlaceholder(cgictl::SessionStatus status);
    boost::filesystem::path sessionFolder(const std::string& sid) const;

    FakeServer& server = FakeServer::instance();
};

// Whether `text` is `before`, the "Set-Cookie" line of `sid` with an expiry date of the cookie
// format ("Thu, 10-Dec-2026 22:04:31 GMT"), then `after`.
bool isAnswerWithCookie(const std::string& text, const std::string& before, const std::string& sid,
                        const std::string& after);

}  // namespace quillon_test
