#include "commands/CommandLogout.h"

#include "appfolder/TraceablePath.h"
#include "frame/Error.h"
#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"
#include "pipeline/SessionExpiry.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>
#include <boost/thread/locks.hpp>

namespace cgictl {

namespace {

void logRemovalFailure(const std::exception& e) {
    QLOG_DEBUG << "Error: probably access denied: " << e.what();
    QLOG_DEBUG << "Session data will be removed when expired anyway.";
}

}  // namespace

void CommandLogout::workingFunction() {
    boost::upgrade_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    const std::string sid = m_cgi.paramOr("SID", "");
    if (sid.empty()) {
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
    const SessionStorage::iterator found = isWellFormedSid(sid) ? m_pStorage->find(sid) : m_pStorage->end();
    bool endedLive = false;
    if (found == m_pStorage->end()) {
        QLOG_DEBUG << "session already deleted";
    } else {
        QLOG_DEBUG << "Deleting " << traceablePath(sid) << " folder...";
        // Keeps the record alive, so that its mutex outlives the erase whatever happens.
        const boost::shared_ptr<SessionData> session = found->second;
        endedLive = session->isAuthenticated();
        boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(storageLock);
        boost::unique_lock<boost::mutex> sessionLock(session->mutex);
        endSession(found, sessionLock, sid);
    }
    storageLock.unlock();
    if (endedLive) sessionEnded(sid);
    std::string answer = "Content-Type: application/json\r\n\r\n{\"action\":";
    appendJsonString(answer, toWide(m_name));
    answer += "}";
    m_result = answer;
}

// The caller holds the storage lock exclusively and the session's mutex through `sessionLock`. A failing server call
// does not keep the record (with its timer cancelled it would never expire), nor its folder.
void CommandLogout::endSession(SessionStorage::iterator found, boost::unique_lock<boost::mutex>& sessionLock,
                               const std::string& sid) {
    SessionData& session = *found->second;
    session.logOut(m_cgi, "Can't logout; reason: ");
    QLOG_DEBUG << "Deleting session temp storage...";
    boost::optional<boost::filesystem::path> folder;
    try {
        folder = sessionDataFolder(*m_pOptions, sid);
    } catch (const std::exception& e) {
        logRemovalFailure(e);
    }
    QLOG_DEBUG << "It was Kerberos login, so, need to revert thread and clear context.";
    sspi::revertToSelf();
    QLOG_DEBUG << "Done.";
    QLOG_DEBUG << "Erase session in sesionStorage";
    // Released before the erase: nobody can be waiting for it while the storage lock is
    // exclusive, and no mutex of an erased record is ever touched.
    sessionLock.unlock();
    m_pStorage->erase(found);
    QLOG_DEBUG << "Current size of session storage is equal to " << m_pStorage->size();
    if (folder) {
        try {
            QLOG_DEBUG << "Calling remove_all for " << traceablePath(folder->string());
            boost::filesystem::remove_all(*folder);
        } catch (const std::exception& e) {
            logRemovalFailure(e);
        }
    }
    QLOG_DEBUG << "Done.";
}

}  // namespace cgictl
