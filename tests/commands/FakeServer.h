#pragma once
// The scripted administration server behind the console-client stand-in: accounts, what the
// login leaves in "USER_ID", the virtual-server id, failures, a gate that holds one action, and
// a journal of every request any client ran. Process-wide and thread-safe; reset() per test.
// "changePassword" changes the password of the client's user when "oldPassword" matches, else
// raises std::runtime_error. The action "broken" raises std::runtime_error, "stopped"
// Error::OstrelStoppedError, "serverGone" the stand-in's COM error of a server that does not
// answer; any other action answers {"action":"<action>"} after a JSON content head.

#include "pipeline/CGI.h"
#include "pipeline/IConsoleClient.h"

#include <boost/optional.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillon_test {

struct ServerCall {
    int client;  // serial number of the console client
    std::string action;
    cgictl::CGI request;  // the request as the client received it
};

class FakeServer {
public:
    static FakeServer& instance();

    // Back to: account "admin" / "secret", "USER_ID" "1", virtual-server id "0", no failures,
    // no gate, empty journal.
    void reset();

    void setAccount(const std::string& user, const std::string& password);
    // The text the login leaves in "USER_ID"; none: the login leaves no "USER_ID".
    void setUserIdText(boost::optional<std::string> text);
    // The whole answer of "getVirtualServerID".
    void setVirtualServerIdAnswer(const std::string& text);
    // While set, "userLogout" raises std::runtime_error after closing the connection.
    void setLogoutFails(bool fails);

    // Requests for `action` raise std::runtime_error ("" : none).
    void failAction(const std::string& action);
    // Requests for `action` are answered by `answer` (called with the server's lock held).
    void scriptAction(const std::string& action, std::function<void(cgictl::CGI&, std::ostream&)> answer);

    // Requests for `action` wait until release(); the others run.
    void holdAction(const std::string& action);
    void awaitHeld(int count);
    void release();

    std::vector<ServerCall> journal();
    std::vector<std::string> actions();
    // Clients logged in now.
    int loggedInClients();

    // What the stand-in client does; called by FakeConsoleClient::executeCommand.
    void run(int client, bool& loggedIn, cgictl::CGI& request, std::ostream& out);
    int nextSerial();
    void clientGone(bool loggedIn);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_accounts;
    std::map<int, std::string> m_clientUsers;  // the user each client logged in as
    boost::optional<std::string> m_userIdText;
    std::string m_virtualServerIdAnswer;
    bool m_logoutFails = false;
    std::string m_failingAction;
    std::map<std::string, std::function<void(cgictl::CGI&, std::ostream&)>> m_scripts;
    std::string m_heldAction;
    bool m_released = false;
    int m_held = 0;
    int m_loggedIn = 0;
    int m_serial = 0;
    std::vector<ServerCall> m_journal;
};

// The console client the session commands get in these tests: runs every action on the FakeServer.
class FakeConsoleClient : public cgictl::IConsoleClient {
public:
    FakeConsoleClient();
    ~FakeConsoleClient() override;
    FakeConsoleClient(const FakeConsoleClient&) = delete;
    FakeConsoleClient& operator=(const FakeConsoleClient&) = delete;

    void executeCommand(cgictl::CGI& request, std::ostream& out) override;

    int serial() const { return m_serial; }
    bool loggedIn() const { return m_loggedIn; }

private:
    int m_serial;
    bool m_loggedIn = false;
};

}  // namespace quillon_test
