/*
 * Decides under one upgradable storage lock whether the request's SID leads to a renewal or to a
 * new login. A new login builds its record outside the storage, has connect() log the client in,
 * and stores the record last, so an exception on the way leaves no half-made session for others to
 * find. Both roads end with the SID in use written back to the request copy and the answer in
 * m_result.
 */
#include "commands/CommandLogin.h"

#include "appfolder/TraceablePath.h"
#include "commands/LoginSteps.h"
#include "frame/JsonEscape.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "frame/UniqueId.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionExpiry.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/make_shared.hpp>

#include <sstream>

namespace cgictl {

CommandLogin::CommandLogin(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                           SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                           boost::asio::io_context& timerService, int id, const std::string& name,
                           const ISessionFolders* sessionFolders)
    : CommandInThread(options, storage, storageLock, request, id, name),
      m_clientPool(std::move(clientPool)),
      m_timerService(&timerService),
      m_sessionFolders(sessionFolders) {}

CommandLogin::~CommandLogin() = default;

void CommandLogin::workingFunction() {
    QLOG_DEBUG << "Entering into login workingFunction...";
    boost::upgrade_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    // Ends an impersonation still active on this thread, so that the login and the folder work
    // after it run under the process's own identity.
    sspi::revertToSelf();

    QLOG_DEBUG << "getting SID from cgi params...";
    std::string sid = m_cgi.paramOr("SID", "0");
    QLOG_DEBUG << "SID: <" << traceablePath(sid) << ">"
               << (sid == "0" ? " - that means we got no SID." : " - we got SID");

    QLOG_DEBUG << "Searching for SID in storage...";
    // A malformed SID is not looked up; like an unknown one it leads to a new login.
    const SessionStorage::iterator found = isWellFormedSid(sid) ? m_pStorage->find(sid) : m_pStorage->end();
    boost::shared_ptr<SessionData> live;
    if (found == m_pStorage->end()) {
        QLOG_DEBUG << "No such SID in storage case.";
    } else {
        QLOG_DEBUG << "session != storage.end.";
        const SessionData& record = *found->second;
        // A missing name counts as the owner's: for a record of "anna", both "" and "anna" renew,
        // while "Anna" logs in anew, as the comparison is exact.
        const std::string requestedUser = m_cgi.paramOr("username", "");
        if (!record.isAuthenticated()) {
            // A Negotiate placeholder gives way to the password login.
            QLOG_DEBUG << "session status is equal to " << record.status << ". session = m_pStorage->end()";
            // Waits until all shared holders have left. Exclusive access ends with this branch, so
            // readers are not shut out during the server login that follows. The erase invalidates
            // `found`, which is not used afterwards.
            boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(storageLock);
            m_pStorage->erase(found);
        } else if (!requestedUser.empty() && requestedUser != record.username) {
            // Another user's credentials never take over this session: they make a session of their own.
            QLOG_DEBUG << "session status is " << record.status << "; it belongs to another user.";
        } else {
            QLOG_DEBUG << "session status is " << record.status;
            live = found->second;
        }
    }

    // logIn() takes `sid` by reference and replaces it with the new one; renew() leaves it as it
    // is.
    const std::string answer = live ? renew(*live, sid) : logIn(storageLock, sid);
    m_cgi.setParam("SID", sid);
    m_result = answer;
}

std::string CommandLogin::renew(SessionData& session, const std::string& sid) {
    QLOG_DEBUG << "Else body started.";
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    // The session's commands cancel and re-arm the same timer under this mutex.
    boost::lock_guard<boost::mutex> sessionLock(session.mutex);
    // With this argument a failed cancel does not throw, and the renewal goes on to arm the timer
    // again.
    boost::system::error_code ignored;
    session.expiryTimer.cancel(ignored);
    std::string answer = "Content-Type: application/json\r\n" + sessionCookieLine(sid, timeout) + "\r\n{\"action\":";
    appendJsonString(answer, toWide(m_name));
    answer += "}";
    session.armExpiry(timeout);
    return answer;
}

std::string CommandLogin::logIn(boost::upgrade_lock<SessionStorageLock>& storageLock, std::string& sid) {
    // Read before a pooled client is taken, so missing credentials cost no client.
    const std::string username = m_cgi.param("username");
    const std::string password = m_cgi.param("password");
    const std::string vServerName = m_cgi.paramOr("vServerName", "");
    QLOG_DEBUG << "vServerName: " << vServerName;
    const std::string newSid = makeUniqueId(username + password + vServerName);

    // The handler is given the SID, not the record: a pointer to the record inside its own timer's
    // handler would keep it alive.
    SessionData::ExpiryHandler handler =
        makeExpiryHandler(newSid, m_pOptions, m_pStorage, m_pStorageLock, sessionEndHandler());
    const boost::shared_ptr<SessionData> session = boost::make_shared<SessionData>(
        m_clientPool->getControl(), newSid, username, password, vServerName, *m_timerService, std::move(handler));
    // Set before the login has succeeded, which nobody can observe: the record is not in the
    // storage yet and is dropped if connect() throws.
    session->status = AUTH_COMPLETED;
    setServerParameters(m_cgi, *m_pOptions);

    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    std::ostringstream answer;
    // Only the cookie line is written here, without the empty line that ends a head; the client's
    // answer follows in the same stream.
    answer << sessionCookieLine(newSid, timeout);
    connect(*session, answer);

    storeSession(storageLock, *m_pStorage, session, timeout);
    // Changed only once the session is stored, so the caller never gets the SID of a failed login.
    sid = newSid;
    return answer.str();
}

// Logs the session's client in, reads the ids the login left and makes the folders. A client
// that logged in is logged out again when a later step fails.
void CommandLogin::connect(SessionData& session, std::ostream& answer) {
    ConsoleClientControl& client = *session.clientControl;
    m_cgi.setParam("action", "userLogin");
    // Stays outside the try block: a refused login leaves nothing to log out. The steps below need
    // its outcome, as the user id is read from the request copy after it.
    client.executeCommand(m_cgi, answer);
    try {
        session.userId = loginUserId(m_cgi);

        readVirtualServerId(client, session);
        makeSessionFolders(*m_pOptions, m_sessionFolders, session.sid);
    } catch (...) {
        logOutAbandonedClient(client, session.sid);
        throw;
    }
}

}  // namespace cgictl
