#pragma once

#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace cgictl {

class ISessionOptions;

// Ends the session `sid`: logs its user out through the session's console client (a record
// without one, a Negotiate placeholder, is only erased), returns the calling thread to its own
// identity, erases the record and removes the session's data folder. Does nothing for a
// cancelled timer (operation_aborted) and only logs for an SID that is not stored or not well
// formed.
// Takes the storage lock upgradable, then exclusive (waits for every running session command);
// the caller must not hold it. Once the lock is released, a session that was ended is told to `onEnd`.
// Never throws: failures are logged.
// Runs on the session-timer thread as the records' expiry handler, or on a command's thread when
// the administration server has stopped.
void expireSession(const boost::system::error_code& code, std::string sid, const ISessionOptions* options,
                   SessionStorage* storage, SessionStorageLock* storageLock, const SessionEndHandler& onEnd = {});

// Ends the stored session at `found` as its expiry does, but leaves the thread's identity as it is:
// logs its user out through its console client, erases the record and removes its data folder.
// The caller holds the storage lock exclusively. Never throws: failures are logged.
void endStoredSession(SessionStorage& storage, SessionStorage::iterator found, const ISessionOptions& options);

// The handler a login binds into a full record: expireSession for (sid, options, storage, lock, onEnd).
SessionData::ExpiryHandler makeExpiryHandler(const std::string& sid, const ISessionOptions* options,
                                             SessionStorage* storage, SessionStorageLock* storageLock,
                                             SessionEndHandler onEnd = {});

// The session's data folder: SessionFolder/<sid>, in the session storage that the application folder's owner
// moves aside and removes. Raises std::invalid_argument when `sid` is not a well-formed session id, so that no
// request text becomes a path.
boost::filesystem::path sessionDataFolder(const ISessionOptions& options, const std::string& sid);

}  // namespace cgictl
