#pragma once

#include "pipeline/SessionData.h"

#include <cstdint>
#include <string>

namespace cgictl {

struct CGI;
class ISessionOptions;

// The logged-in session of the request's "SID". `sid` receives the request's SID ("" when it
// has none) even when the lookup fails. The caller holds the storage lock in shared mode (or
// stronger) for as long as it uses the returned position.
// Raises Error::SessionIdNotFoundError (id 2) for an empty or malformed SID, an SID that is not
// stored, and a session that is not logged in. `options` is not used.
SessionStorage::iterator getCheckedSession(const CGI& request, std::string& sid, SessionStorage* storage,
                                           const ISessionOptions* options);

// Holds one session for one command: takes the record's mutex (waiting without limit), which
// makes the session's commands run one after the other, and stops its expiry timer; on release
// re-arms the timer for timeoutSeconds and unlocks. Never copied. The caller keeps the storage
// lock in shared mode for the guard's whole life (that keeps the position valid).
class CommandInterfaceLock {
public:
    CommandInterfaceLock(const SessionStorage::iterator& session, std::int32_t timeoutSeconds);
    // Never throws; the mutex is unlocked even when re-arming fails.
    ~CommandInterfaceLock();

    CommandInterfaceLock(const CommandInterfaceLock&) = delete;
    CommandInterfaceLock& operator=(const CommandInterfaceLock&) = delete;

private:
    std::int32_t timeoutSeconds;
    SessionStorage::iterator session;
};

}  // namespace cgictl
