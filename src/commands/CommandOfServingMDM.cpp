#include "commands/CommandOfServingMDM.h"

#include "commands/LoginSteps.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/SessionLookup.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/thread/locks.hpp>

#include <exception>
#include <sstream>

namespace cgictl {

namespace {

// Logs `control` in with the request's login parameters, as the user's own identity when `asUser` is set (a
// Kerberos session has no password).
void logIn(ConsoleClientControl& control, CGI& request, bool asUser) {
    std::ostringstream scratch;
    request.setParam("action", "userLogin");
    if (!asUser) {
        control->executeCommand(request, scratch);
        return;
    }
    sspi::ThreadIdentityScope identity;
    sspi::impersonateUser(toWide(request.param("username")));
    control->executeCommand(request, scratch);
}

}  // namespace

CommandOfServingOnPooledClient::CommandOfServingOnPooledClient(boost::shared_ptr<ConsoleClientPool> clientPool,
                                                               const ISessionOptions* options, SessionStorage* storage,
                                                               SessionStorageLock* storageLock, const CGI& request,
                                                               std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pClientPool(std::move(clientPool)) {}

void CommandOfServingOnPooledClient::serveOnPooledClient(bool asUser) {
    const ConsoleClientPool::ControlPtr control = m_pClientPool->getControl();
    logIn(*control, m_cgi, asUser);
    // Logged in from here on: the client goes back to the pool logged out, whatever serving does.
    std::exception_ptr servingError;
    try {
        beginTransfer();
        m_cgi.setParam("action", m_name);
        control->executeCommand(m_cgi, *m_out);
    } catch (...) {
        servingError = std::current_exception();
    }
    try {
        std::ostringstream scratch;
        m_cgi.setParam("action", "userLogout");
        control->executeCommand(m_cgi, scratch);
    } catch (...) {
        // What reached the browser stands; the failure is only logged.
        QLOG_ERROR << "The pooled client's logout after a package download failed.";
    }
    if (servingError) std::rethrow_exception(servingError);
}

void CommandOfServingGetPackageDataMDM::workingFunction() {
    std::string sid;
    boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    bool kerberos = false;
    {
        // Waits for the session's own work; the login fields are read under it, as a password change writes them.
        CommandInterfaceLock guard(record, m_pOptions->getSessionTimeout(), CommandInterfaceLock::UnlessStopping());
        m_cgi.setParam("username", record->username);
        m_cgi.setParam("password", record->password);
        m_cgi.setParam("vServerName", record->vServerName);
        kerberos = record->status == AUTH_COMPLETED_KERBEROS;
    }
    record.reset();
    setServerParameters(m_cgi, *m_pOptions);
    m_cgi.setParam("isNegotiate", kerberos ? "true" : "false");
    serveOnPooledClient(kerberos);
}

void CommandOfServingGetPackageDataQRMDM::workingFunction() {
    // No session is used: the storage lock is not taken, so a device that reads slowly holds up no login.
    m_cgi.setParam("username", toUtf8(m_pOptions->getSSPUserDownloader()));
    m_cgi.setParam("password", toUtf8(m_pOptions->getSSPUserData()));
    m_cgi.setParam("ServerAddress", m_pOptions->getServerAddr());
    m_cgi.setParam("ServerPort", m_pOptions->getServerPort());
    // The device's request must not turn the portal account's logon into one as this service.
    m_cgi.paramMap.erase("isNegotiate");
    serveOnPooledClient(false);
}

}  // namespace cgictl
