#include "commands/CommandPackageRequests.h"

#include "commands/SessionClientCommand.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/ProductVersion.h"
#include "frame/TextConversion.h"
#include "packages/PackageManager.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <optional>
#include <sstream>

namespace cgictl {

namespace {

// The session fields a package request passes on, copied under the session's mutex (a password change may
// write them meanwhile).
struct SessionFields {
    std::string username;
    std::string password;
    std::string vServerName;
    std::int32_t vServerId = 0;
    bool kerberos = false;
};

SessionFields copyFields(SessionData& session) {
    lockSessionUnlessStopping(session.mutex);
    boost::lock_guard<boost::mutex> lock(session.mutex, boost::adopt_lock);
    return {session.username, session.password, session.vServerName, session.vServerId,
            session.status == AUTH_COMPLETED_KERBEROS};
}

// The parameters common to the three session commands, in this order.
void setSessionPaths(CGI& request, const ISessionOptions& options, const std::string& sid) {
    request.setParam("version", kProductVersion);
    request.setParam("RPT_PATH", sessionReportPath(options, sid));
    request.setParam("DATA_PATH", toUtf8(options.getInstallPath()));
}

void setPackageParameters(CGI& request, const ISessionOptions& options, const SessionFields& fields) {
    request.setParam("PackageFolder", toUtf8(options.getPublishedPackageFolder()));
    request.setParam("username", fields.username);
    request.setParam("vServerId", std::to_string(fields.vServerId));
}

// Pauses the session's expiry without holding the session; re-arms it for `timeout` when it ends, unless another
// holds the session then. Waits for the session's running command first, unless the service stops meanwhile.
class ExpiryPause {
public:
    ExpiryPause(SessionData& session, std::int32_t timeout) : m_session(session), m_timeout(timeout) {
        lockSessionUnlessStopping(m_session.mutex);
        boost::lock_guard<boost::mutex> lock(m_session.mutex, boost::adopt_lock);
        boost::system::error_code ignored;
        m_session.expiryTimer.cancel(ignored);
    }
    // Whoever holds the session now re-arms its expiry later (a command or a renewing login as it lets go, another
    // download at its end) or ends the session: waiting here for an export would hold the download's handler thread
    // and transfer slot for seconds, and a stop for every export the session has queued.
    ~ExpiryPause() {
        if (!m_session.mutex.try_lock()) return;
        try {
            boost::lock_guard<boost::mutex> lock(m_session.mutex, boost::adopt_lock);
            m_session.armExpiry(m_timeout);
        } catch (...) {
            QLOG_TEXT(cctrace::Level::Error) << "The session's expiry could not be re-armed.";
        }
    }
    ExpiryPause(const ExpiryPause&) = delete;
    ExpiryPause& operator=(const ExpiryPause&) = delete;

private:
    SessionData& m_session;
    std::int32_t m_timeout;
};

}  // namespace

CommandPublishPackage::CommandPublishPackage(boost::shared_ptr<ConsoleClientPool> clientPool,
                                             boost::shared_ptr<PackageManager> packageManager,
                                             const ISessionOptions* options, SessionStorage* storage,
                                             SessionStorageLock* storageLock, const CGI& request, int id,
                                             const std::string& name)
    : CommandInThread(options, storage, storageLock, request, id, name),
      m_pPackageManager(std::move(packageManager)),
      m_pClientPool(std::move(clientPool)) {}

CommandPublishPackage::~CommandPublishPackage() {
    m_pClientPool.reset();
    m_pPackageManager.reset();
}

void CommandPublishPackage::workingFunction() {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    QLOG_DEBUG << "Ready to publish some packages.";
    setSessionPaths(m_cgi, *m_pOptions, sid);
    m_cgi.setParam("ServerAddress", m_pOptions->getServerAddr());
    m_cgi.setParam("ServerPort", m_pOptions->getServerPort());
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    std::ostringstream answer;
    {
        // Held while the package names are fetched on the session's own client, which serves one command at a
        // time; the fields are read under it too.
        CommandInterfaceLock guard(session, timeout);
        const SessionData& record = *session->second;
        const SessionFields fields{record.username, record.password, record.vServerName, record.vServerId,
                                   record.status == AUTH_COMPLETED_KERBEROS};
        setPackageParameters(m_cgi, *m_pOptions, fields);
        m_cgi.setParam("password", fields.password);
        m_cgi.setParam("vServerName", fields.vServerName);
        m_cgi.setParam("isNegotiate", fields.kerberos ? "true" : "false");
        QLOG_DEBUG << "Starting publish packages->publish...";
        m_pPackageManager->publish(m_cgi, answer, m_pClientPool, record.clientControl);
        QLOG_DEBUG << "Finished publish packages->publish.";
    }
    m_result = sessionCookieLine(sid, timeout) + answer.str();
}

CommandGetPublishedPackageList::CommandGetPublishedPackageList(boost::shared_ptr<PackageManager> packageManager,
                                                               const ISessionOptions* options, SessionStorage* storage,
                                                               SessionStorageLock* storageLock, const CGI& request,
                                                               int id, const std::string& name)
    : CommandInThread(options, storage, storageLock, request, id, name), m_pPackageManager(std::move(packageManager)) {}

void CommandGetPublishedPackageList::workingFunction() {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    std::string answer = sessionCookieLine(sid, timeout);
    // Its rows follow the request's file list: the answer is held within the held answers' bounds.
    writeHeldAnswer(answer, [&](std::ostream& out) {
        CommandInterfaceLock guard(session, timeout);
        const SessionData& record = *session->second;
        setSessionPaths(m_cgi, *m_pOptions, sid);
        setPackageParameters(m_cgi, *m_pOptions, {record.username, "", "", record.vServerId, false});
        m_pPackageManager->getInfo(m_cgi);
        record.clientControl->executeCommand(m_cgi, out);
    });
    m_result = std::move(answer);
}

CommandDropPublishedPackage::CommandDropPublishedPackage(boost::shared_ptr<PackageManager> packageManager,
                                                         const ISessionOptions* options, SessionStorage* storage,
                                                         SessionStorageLock* storageLock, const CGI& request, int id,
                                                         const std::string& name, std::chrono::milliseconds retryLimit)
    : CommandInThread(options, storage, storageLock, request, id, name),
      m_pPackageManager(std::move(packageManager)),
      m_retryLimit(retryLimit) {}

void CommandDropPublishedPackage::workingFunction() {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    CommandInterfaceLock guard(session, timeout);
    const SessionData& record = *session->second;
    setSessionPaths(m_cgi, *m_pOptions, sid);
    const std::string cookieLine = sessionCookieLine(sid, timeout);
    setPackageParameters(m_cgi, *m_pOptions, {record.username, "", "", record.vServerId, false});
    std::ostringstream answer;
    // Every second while a package is busy, but never for good: the wait holds the session and the storage
    // lock, which logins and logouts need.
    const auto deadline = std::chrono::steady_clock::now() + m_retryLimit;
    std::vector<std::string> dropped;  // marked on any try; answered by the last one
    while (!m_pPackageManager->dropPackage(m_cgi, answer, dropped)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            BOOST_THROW_EXCEPTION(Error::InternalServerError()
                                  << Error::errinfo_message("The packages to drop stay busy"));
        }
        boost::this_thread::sleep(boost::posix_time::milliseconds(1000));
    }
    m_result = cookieLine + answer.str();
}

CommandOfServingGetPublishedPackage::CommandOfServingGetPublishedPackage(
    boost::shared_ptr<PackageManager> packageManager, const ISessionOptions* options, SessionStorage* storage,
    SessionStorageLock* storageLock, const CGI& request, std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pPackageManager(std::move(packageManager)) {}

void CommandOfServingGetPublishedPackage::workingFunction() {
    // The record is held by its own pointer and the storage lock only for the lookup: a download that
    // stalls holds up no login, and a logout or an expiry meanwhile ends the session, not the download.
    std::string sid;
    const boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    ExpiryPause pause(*record, m_pOptions->getSessionTimeout());
    setPackageParameters(m_cgi, *m_pOptions, copyFields(*record));
    std::optional<PackageManager::OpenedPackage> package = m_pPackageManager->openPackage(m_cgi);
    if (!package) return;
    beginTransfer();
    sendServedFile(package->served, *m_out, true);
    QLOG_DEBUG << "Reading ended.";
    QLOG_DEBUG << "Closing file...";
    QLOG_DEBUG << "Done.";
}

}  // namespace cgictl
