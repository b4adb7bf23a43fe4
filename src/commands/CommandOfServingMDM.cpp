#include "commands/CommandOfServingMDM.h"

#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <boost/thread/locks.hpp>

#include <exception>
#include <sstream>

namespace cgictl {

void CommandOfServingGetPackageDataMDM::workingFunction() {
    std::string sid;
    boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    // The session's client makes the answer while the session is held; the browser gets it afterwards, so
    // that a reader that stalls holds neither the session nor the storage.
    std::string answer;
    writeHeldAnswer(answer, [&](std::ostream& out) {
        CommandInterfaceLock guard(record, m_pOptions->getSessionTimeout());
        record->clientControl->executeCommand(m_cgi, out);
    });
    record.reset();
    m_out->write(answer.data(), static_cast<std::streamsize>(answer.size()));
    m_out->flush();
}

CommandOfServingGetPackageDataQRMDM::CommandOfServingGetPackageDataQRMDM(
    boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options, SessionStorage* storage,
    SessionStorageLock* storageLock, const CGI& request, std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pClientPool(std::move(clientPool)) {}

void CommandOfServingGetPackageDataQRMDM::workingFunction() {
    // No session is used: the storage lock is not taken, so a device that reads slowly holds up no login.
    m_cgi.setParam("username", toUtf8(m_pOptions->getSSPUserDownloader()));
    m_cgi.setParam("password", toUtf8(m_pOptions->getSSPUserData()));
    m_cgi.setParam("ServerAddress", m_pOptions->getServerAddr());
    m_cgi.setParam("ServerPort", m_pOptions->getServerPort());
    // The device's request must not turn the portal account's logon into one as this service.
    m_cgi.paramMap.erase("isNegotiate");

    const ConsoleClientPool::ControlPtr control = m_pClientPool->getControl();
    std::ostringstream scratch;
    m_cgi.setParam("action", "userLogin");
    control->executeCommand(m_cgi, scratch);

    // Logged in from here on: the client goes back to the pool logged out, whatever serving does.
    std::exception_ptr servingError;
    try {
        m_cgi.setParam("action", "getPackageDataQRMDM");
        control->executeCommand(m_cgi, *m_out);
    } catch (...) {
        servingError = std::current_exception();
    }
    try {
        m_cgi.setParam("action", "userLogout");
        control->executeCommand(m_cgi, scratch);
    } catch (...) {
        // What reached the device stands; the failure is only logged.
        QLOG_ERROR << "The pooled client's logout after a package download failed.";
    }
    if (servingError) std::rethrow_exception(servingError);
}

}  // namespace cgictl
