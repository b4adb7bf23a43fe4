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

// Locks a session's `mutex` as its commands do, waiting as long as the session's running command takes, unless this
// thread is asked to stop meanwhile (a boost::thread interruption request, which the service's stop makes of every
// handler thread): then raises Error::InternalServerError without the lock, the request still pending, so that the
// thread can end. The request for the stop stays set.
void lockSessionUnlessStopping(boost::mutex& mutex);

// Holds one session for one command: takes the record's mutex (waiting without limit), which
// makes the session's commands run one after the other, and stops its expiry timer; on release
// re-arms the timer for timeoutSeconds and unlocks. Never copied. The guard keeps the record
// alive for its whole life; a caller that gave up the storage lock after the lookup may find the
// session erased meanwhile (a logout waits for the guard, an erased record's timer never ends it).
class CommandInterfaceLock {
public:
    // The caller holds the storage lock in shared mode while the position is read.
    CommandInterfaceLock(const SessionStorage::iterator& session, std::int32_t timeoutSeconds);
    CommandInterfaceLock(boost::shared_ptr<SessionData> session, std::int32_t timeoutSeconds);
    // The same for a command on a handler thread: its wait for the session is lockSessionUnlessStopping's.
    struct UnlessStopping {};
    CommandInterfaceLock(boost::shared_ptr<SessionData> session, std::int32_t timeoutSeconds, UnlessStopping);
    // Never throws; the mutex is unlocked even when re-arming fails.
    ~CommandInterfaceLock();

    CommandInterfaceLock(const CommandInterfaceLock&) = delete;
    CommandInterfaceLock& operator=(const CommandInterfaceLock&) = delete;

private:
    void pauseExpiry();

    std::int32_t timeoutSeconds;
    boost::shared_ptr<SessionData> session;
};

}  // namespace cgictl
