#include "commands/CommandKerberosLogin.h"

#include "appfolder/TraceablePath.h"
#include "commands/LoginSteps.h"
#include "frame/OptionInterfaces.h"
#include "frame/UniqueId.h"
#include "pipeline/SessionExpiry.h"
#include "trace/Log.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <sstream>

namespace cgictl {

namespace {

// What the record holds in place of a password: the server never saw one.
const char kKerberosPassword[] = "mock_cred";

}  // namespace

CommandKerberosLogin::CommandKerberosLogin(boost::shared_ptr<ConsoleClientPool> clientPool,
                                           const ISessionOptions* options, SessionStorage* storage,
                                           SessionStorageLock* storageLock, const CGI& request,
                                           boost::asio::io_context& timerService, int id, const std::string& name,
                                           const ISessionFolders* sessionFolders)
    : CommandInThread(options, storage, storageLock, request, id, name),
      m_clientPool(std::move(clientPool)),
      m_timerService(&timerService),
      m_sessionFolders(sessionFolders) {}

CommandKerberosLogin::~CommandKerberosLogin() = default;

void CommandKerberosLogin::workingFunction() {
    boost::upgrade_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    const std::string requestSid = m_cgi.paramOr("SID", "0");
    QLOG_DEBUG << "SID in KerberosLogin: " << traceablePath(requestSid);
    // Looked up now, replaced only once the new session stands: the upgradable lock keeps every other
    // writer out meanwhile. A refused login leaves the placeholder, which the front has marked as not to be
    // negotiated again; removing it would start the negotiation anew on the browser's next request.
    const SessionStorage::iterator found =
        isWellFormedSid(requestSid) ? m_pStorage->find(requestSid) : m_pStorage->end();

    const std::string username = m_cgi.param("username");
    const std::string vServerName = m_cgi.paramOr("vServerName", "");
    const std::string sid = makeUniqueId(username + vServerName);
    m_result = sid;

    const boost::shared_ptr<SessionData> session = boost::make_shared<SessionData>(
        m_clientPool->getControl(), sid, username, kKerberosPassword, vServerName, *m_timerService,
        makeExpiryHandler(sid, m_pOptions, m_pStorage, m_pStorageLock, sessionEndHandler()));
    setServerParameters(m_cgi, *m_pOptions);

    QLOG_DEBUG << "Calling first 'runCommand'...'";
    ConsoleClientControl& client = *session->clientControl;
    std::ostringstream discarded;
    client.executeCommand(m_cgi, discarded);
    try {
        session->userId = loginUserId(m_cgi);
        readVirtualServerId(client, *session);
        session->status = AUTH_COMPLETED_KERBEROS;
        makeSessionFolders(*m_pOptions, m_sessionFolders, sid);
    } catch (...) {
        logOutAbandonedClient(client, sid);
        throw;
    }

    bool endedLive = false;
    if (found != m_pStorage->end()) {
        boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(storageLock);
        // A live session is ended as its expiry would end it: its client must not go back to the pool
        // still logged in, nor its folder stay behind.
        if (found->second->isAuthenticated()) {
            endStoredSession(*m_pStorage, found, *m_pOptions);
            endedLive = m_pStorage->count(requestSid) == 0;
        } else {
            m_pStorage->erase(found);
        }
    }
    QLOG_DEBUG << "Done. Saving session storage...";
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    QLOG_DEBUG << "Done. Expiring timers...";
    storeSession(storageLock, *m_pStorage, session, timeout);
    storageLock.unlock();
    if (endedLive) sessionEnded(requestSid);
    QLOG_DEBUG << "Done.";
    QLOG_DEBUG << "End of KerberosLogin function.";
}

}  // namespace cgictl
