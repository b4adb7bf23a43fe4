/*
 * Ends sessions whose time has run out and removes what they leave behind. makeExpiryHandler binds
 * a SID and the shared storage into a callable for the record's timer; when the timer completes,
 * expireSession looks the record up again by SID and has endStoredSession log out, erase and
 * delete the folder. Locks are taken in one order, storage first and then the record's mutex. The
 * end handler is called last, after the storage lock is released.
 */
#include "pipeline/SessionExpiry.h"

#include "appfolder/TraceablePath.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/asio/error.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

#include <sstream>
#include <stdexcept>

namespace cgictl {

boost::filesystem::path sessionDataFolder(const ISessionOptions& options, const std::string& sid) {
    if (!isWellFormedSid(sid)) {
        throw std::invalid_argument("A session folder is named by a session id only.");
    }
    return boost::filesystem::path(toUtf8(options.getSessionFolder())) / sid;
}

SessionData::ExpiryHandler makeExpiryHandler(const std::string& sid, const ISessionOptions* options,
                                             SessionStorage* storage, SessionStorageLock* storageLock,
                                             SessionEndHandler onEnd) {
    // Only the SID and the end handler are copied. The options, storage and lock are kept as plain
    // pointers, so they must outlive the waits that use this handler.
    return [sid, options, storage, storageLock, onEnd](const boost::system::error_code& code) {
        expireSession(code, sid, options, storage, storageLock, onEnd);
    };
}

void endStoredSession(SessionStorage& storage, SessionStorage::iterator found, const ISessionOptions& options) {
    // Keeps the record alive until the end: the erase drops the storage's reference.
    const boost::shared_ptr<SessionData> record = found->second;
    const std::string sid = found->first;
    boost::unique_lock<boost::mutex> sessionLock(record->mutex);
    try {
        QLOG_DEBUG << "Running command on orvoaut...";
        boost::system::error_code ignored;
        // The cancelled wait completes with operation_aborted, which expireSession ignores, so the
        // session is not ended a second time by its own timer.
        record->expiryTimer.cancel(ignored);
        if (record->clientControl) {
            CGI request;
            request.setParam("SID", sid);
            request.setParam("action", "userLogout");
            std::ostringstream discarded;
            record->clientControl->executeCommand(request, discarded);
        } else {
            QLOG_DEBUG << "Session has no console client; nothing to log out.";
        }
        QLOG_DEBUG << "Running command on orvoaut finished.";

        QLOG_DEBUG << "Deleting session temp storage...";
        // Worked out before the erase: a SID that is not well formed raises here, while the record
        // is still stored.
        const boost::filesystem::path folder = sessionDataFolder(options, sid);
        QLOG_DEBUG << "After string to wstring and sessionDataPath...";

        QLOG_DEBUG << "Erase session from sesionStorage";
        // Nobody can wait for the mutex now: commands take it only under the shared storage lock.
        sessionLock.unlock();
        storage.erase(found);
        QLOG_DEBUG << "Current size of session storage is equal to " << storage.size();

        QLOG_DEBUG << "Calling remove_all for " << traceablePath(folder.string());
        // Comes after the erase, so a folder that cannot be deleted, for example because a file in
        // it is open, no longer keeps the session in the storage.
        boost::filesystem::remove_all(folder);
    } catch (const std::exception& e) {
        QLOG_DEBUG << "Error: probably access denied: " << e.what();
        QLOG_DEBUG << "Session data will be removed when expired anyway.";
    }
    QLOG_DEBUG << "Done.";
}

void expireSession(const boost::system::error_code& code, std::string sid, const ISessionOptions* options,
                   SessionStorage* storage, SessionStorageLock* storageLock, const SessionEndHandler& onEnd) {
    // Cancelling, re-arming or destroying the timer ends up here, and the session goes on or is
    // being ended elsewhere.
    if (code == boost::asio::error::operation_aborted) {
        return;
    }
    QLOG_DEBUG << "Expire action started for SID=" << traceablePath(sid);
    bool ended = false;
    // On the timer thread an exception leaving this function would pass out of the io_context's
    // run(), so failures to end the session stop here as log lines.
    try {
        boost::upgrade_lock<SessionStorageLock> upgradable(*storageLock);
        QLOG_DEBUG << "Storage size: " << storage->size();
        const SessionStorage::iterator found = isWellFormedSid(sid) ? storage->find(sid) : storage->end();
        if (found == storage->end()) {
            QLOG_DEBUG << "session already deleted";
            return;
        }
        QLOG_DEBUG << "Deleting " << traceablePath(sid) << " folder...";
        // The upgrade lets no other writer in between, so the position found above is still valid
        // once the lock is exclusive.
        boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(upgradable);
        // Read now because the record may be gone after the next call.
        const bool loggedIn = found->second->isAuthenticated();
        endStoredSession(*storage, found, *options);
        // When the logout raised, the record may still be stored: the count is then 1 and nobody
        // is told. A placeholder that was not logged in is erased without telling anybody either.
        ended = loggedIn && storage->count(sid) == 0;
        QLOG_DEBUG << "SetThreadToken(NULL, NULL)...";
        sspi::revertToSelf();
    } catch (const boost::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << "Can't logout; reason: " << boost::diagnostic_information(e);
    } catch (...) {
        QLOG_TEXT(cctrace::Level::Error) << "Can't logout; reason: unknown";
    }
    // The locks went with the try block, so a handler that takes the storage lock itself does not
    // block on this thread.
    if (ended && onEnd) onEnd(sid);
}

}  // namespace cgictl
