/*
 * Plays the administration server for the console clients of the tests and lets a test steer and
 * inspect it. FakeConsoleClient passes each request to run(), which records it, may hold it at the
 * gate, then fails it, hands it to a script or answers it itself. One mutex guards the accounts,
 * settings, counters and journal, and one condition variable serves both the held requests and the
 * test waiting for them. A test that holds an action calls holdAction() first, awaitHeld() once
 * the request is under way, and release() at the end.
 */
#include "FakeServer.h"

#include "frame/Error.h"
#include "orvoaut/api/OrvoErrors.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/testing/ServerControl.h"
#include "platform/com/ComError.h"

#include <ostream>
#include <stdexcept>

namespace quillon_test {

FakeServer& FakeServer::instance() {
    static FakeServer server;
    return server;
}

// The serial counter and the count of logged-in clients are left alone. Clients from before the
// reset may still exist and lower that count when they go, so zeroing it could make it negative.
void FakeServer::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts = {{"admin", "secret"}};
    m_clientUsers.clear();
    m_userIdText = std::string("1");
    m_virtualServerIdAnswer = "0";
    m_logoutFails = false;
    m_failingAction.clear();
    m_scripts.clear();
    m_heldAction.clear();
    m_released = false;
    m_held = 0;
    m_journal.clear();
}

void FakeServer::setAccount(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts[user] = password;
}

void FakeServer::setUserIdText(boost::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userIdText = std::move(text);
}

void FakeServer::setVirtualServerIdAnswer(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_virtualServerIdAnswer = text;
}

void FakeServer::failAction(const std::string& action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failingAction = action;
}

void FakeServer::scriptAction(const std::string& action, std::function<void(cgictl::CGI&, std::ostream&)> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[action] = std::move(answer);
}

void FakeServer::setLogoutFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logoutFails = fails;
}

// Only one action is held at a time: a second call replaces the first. Clearing the flag closes a
// gate that an earlier release() left open.
void FakeServer::holdAction(const std::string& action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldAction = action;
    m_released = false;
}

// Counts requests waiting at the same moment, and sees those that arrived before this call. There
// is no time limit, so it blocks until enough requests come.
void FakeServer::awaitHeld(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_held >= count; });
}

// The gate stays open afterwards: later requests for the held action pass straight through until
// holdAction() or reset() closes it.
void FakeServer::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

std::vector<ServerCall> FakeServer::journal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

// Works on the copy that journal() returns. Taking the mutex here as well would deadlock, since it
// is not recursive.
std::vector<std::string> FakeServer::actions() {
    std::vector<std::string> names;
    for (const ServerCall& call : journal()) {
        names.push_back(call.action);
    }
    return names;
}

int FakeServer::loggedInClients() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loggedIn;
}

void FakeServer::clientGone(bool loggedIn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (loggedIn) {
        --m_loggedIn;
    }
}

int FakeServer::nextSerial() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_serial;
}

void FakeServer::run(int client, bool& loggedIn, cgictl::CGI& request, std::ostream& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::string action = request.paramOr("action", "");
    // Recorded before anything else happens, so requests that are held or fail are in the journal
    // too, without the "USER_ID" that a login adds later.
    m_journal.push_back(ServerCall{client, action, request});
    if (action == m_heldAction) {
        ++m_held;
        m_changed.notify_all();
        // Waiting gives up the mutex, so other clients' requests run while this one is held.
        m_changed.wait(lock, [&] { return m_released; });
        --m_held;
    }
    // An empty name means that no action fails; without the first test, a request without an
    // action would match it.
    if (!m_failingAction.empty() && action == m_failingAction) {
        throw std::runtime_error("failing action " + action);
    }
    const auto script = m_scripts.find(action);
    if (script != m_scripts.end()) {
        // A script replaces the built-in answer. It runs under the mutex, so it must not call the
        // locking methods of this class.
        script->second(request, out);
        return;
    }
    if (action == "userLogin") {
        const auto account = m_accounts.find(request.paramOr("username", ""));
        // A Negotiate logon is vouched for by the caller's ticket: only the account must exist.
        const bool negotiate = request.paramOr("isNegotiate", "false") == "true";
        // The account is checked first, so an unknown user is refused before the password is read.
        // A Negotiate login does not read the password at all.
        if (account == m_accounts.end() || (!negotiate && account->second != request.param("password"))) {
            BOOST_THROW_EXCEPTION(cgictl::Error::AuthenticationError());
        }
        // A client that logs in twice without a logout counts once, which keeps the counter equal
        // to the number of logged-in clients.
        if (!loggedIn) {
            loggedIn = true;
            ++m_loggedIn;
        }
        m_clientUsers[client] = request.paramOr("username", "");
        if (m_userIdText) {
            // The user id travels back in the caller's own request, which is passed by reference.
            request.setParam("USER_ID", *m_userIdText);
        }
        out << "Content-Type: application/json\r\n\r\n{\"action\":\"userLogin\"}";
    } else if (action == "userLogout") {
        // The connection is closed before the scripted failure, so the count drops even when the
        // logout raises an error.
        if (loggedIn) {
            loggedIn = false;
            --m_loggedIn;
        }
        if (m_logoutFails) {
            throw std::runtime_error("server gone");
        }
        out << "Content-Type: application/json\r\n\r\n{\"action\":\"userLogout\"}";
    } else if (action == "changePassword") {
        // The account of the client's login; a wrong old password is refused as the server's error.
        const auto account = m_accounts.find(m_clientUsers[client]);
        // A client that never logged in has an empty user name here, and a missing old password is
        // compared as "-".
        if (account == m_accounts.end() || account->second != request.paramOr("oldPassword", "-")) {
            throw std::runtime_error("wrong password");
        }
        account->second = request.param("newPassword");
        out << "Content-Type: application/json\r\n\r\n{\"action\":\"changePassword\"}";
    } else if (action == "getVirtualServerID") {
        // The bare text is the whole answer, without a content head.
        out << m_virtualServerIdAnswer;
    } else if (action == "broken") {
        throw std::runtime_error("broken action");
    } else if (action == "serverGone") {
        // A raw component error carrying the component's stopped-server code, as the stand-in raises it.
        orvoaut::detail::publishError(orvoaut::ORVO_E_SERVER_UNAVAILABLE, L"The server does not answer.",
                                      ORVO_CODE_SERVER_STOPPED, "orvoaut.OrvoHosts");
        // Takes the error info just published, so that the exception carries its code and text as
        // well as the result code.
        IErrorInfo* info = nullptr;
        GetErrorInfo(0, &info);
        throw _com_error(orvoaut::ORVO_E_SERVER_UNAVAILABLE, info);
    } else if (action == "stopped") {
        BOOST_THROW_EXCEPTION(cgictl::Error::OstrelStoppedError());
    } else {
        out << "Content-Type: application/json\r\n\r\n{\"action\":\"" << action << "\"}";
    }
}

FakeConsoleClient::FakeConsoleClient() : m_serial(FakeServer::instance().nextSerial()) {}

// A client destroyed while logged in is taken off the count, so loggedInClients() covers living
// clients only.
FakeConsoleClient::~FakeConsoleClient() { FakeServer::instance().clientGone(m_loggedIn); }

// The login flag goes by reference: run() changes it together with the server's count, under the
// server's mutex.
void FakeConsoleClient::executeCommand(cgictl::CGI& request, std::ostream& out) {
    FakeServer::instance().run(m_serial, m_loggedIn, request, out);
}

}  // namespace quillon_test
