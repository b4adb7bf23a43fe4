#include "commands/SessionClientCommand.h"

#include "frame/OptionInterfaces.h"
#include "frame/ProductVersion.h"
#include "frame/TextConversion.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionLookup.h"
#include "pipeline/TraceMasking.h"
#include "trace/Log.h"

#include <boost/thread/locks.hpp>

#include <ostream>

namespace cgictl {

std::string sessionReportPath(const ISessionOptions& options, const std::string& sid) {
    return sessionDataFolder(options, sid).string();
}

void SessionClientCommand::addSessionParameters(const SessionData& /*session*/) {}

void SessionClientCommand::afterClientRun(SessionData& /*session*/) {}

void SessionClientCommand::runOnSessionClient(bool traced, const char* head, bool cookieAfterRun) {
    // Shared for the whole run: logouts and expiry cannot erase the session meanwhile.
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    if (traced) QLOG_DEBUG << "Default action command started...";
    m_cgi.setParam("version", kProductVersion);
    m_cgi.setParam("RPT_PATH", sessionReportPath(*m_pOptions, sid));
    m_cgi.setParam("DATA_PATH", toUtf8(m_pOptions->getInstallPath()));
    addSessionParameters(*session->second);
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    if (traced) QLOG_DEBUG << "Calling run command.";
    // The client writes its answer straight after the cookie line, into the string that becomes
    // the result: the text is never copied on its way out.
    std::string answer = (cookieAfterRun ? std::string() : sessionCookieLine(sid, timeout)) + head;
    const size_t prefix = answer.size();
    writeHeldAnswer(answer, [&](std::ostream& out) {
        CommandInterfaceLock guard(session, timeout);
        session->second->clientControl->executeCommand(m_cgi, out);
        afterClientRun(*session->second);
    });
    if (traced)
        QLOG_DEBUG << "Done; ss_out{" << traceableAnswer(m_cgi.paramOr("action", ""), answer.substr(prefix)) << "}";
    if (cookieAfterRun) answer.insert(0, sessionCookieLine(sid, timeout));
    m_result = std::move(answer);
    if (traced) QLOG_DEBUG << "Done.";
}

}  // namespace cgictl
