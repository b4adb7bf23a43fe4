/*
 * Finds the session a request names and holds it for the length of one command. getCheckedSession
 * turns the request's SID into a storage position; CommandInterfaceLock then takes the record's
 * mutex, stops the expiry timer and, on release, starts it afresh. One constructor waits for the
 * mutex without limit, while the other polls it so that a stopping service can end the wait.
 */
#include "pipeline/SessionLookup.h"

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace cgictl {

SessionStorage::iterator getCheckedSession(const CGI& request, std::string& sid, SessionStorage* storage,
                                           const ISessionOptions* /*options*/) {
    sid = request.getParamOr("SID", "");
    if (sid.empty()) {
        QLOG_TEXT(cctrace::Level::Error) << "SID is empty or was not received.";
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
    // A malformed SID is treated as one that is not stored, so the caller gets the same error for
    // both.
    const SessionStorage::iterator found = isWellFormedSid(sid) ? storage->find(sid) : storage->end();
    if (found == storage->end()) {
        QLOG_TEXT(cctrace::Level::Error) << "SID does not exist in internal session storage.";
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
    QLOG_DEBUG << "Session status: " << sessionStatusName(found->second->status);
    if (!found->second->isAuthenticated()) {
        QLOG_TEXT(cctrace::Level::Error)
            << "session status is not equal to neither AUTH_COMPLETED_KERBEROS nor AUTH_COMPLETED.";
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
    QLOG_DEBUG << "Returning session storage iter.";
    return found;
}

CommandInterfaceLock::CommandInterfaceLock(const SessionStorage::iterator& position, std::int32_t timeout)
    : CommandInterfaceLock(position->second, timeout) {}

void lockSessionUnlessStopping(boost::mutex& mutex) {
    // The mutex cannot be waited on with a bound: its holder is polled instead, from a short pause up to a
    // tenth of a second, so that a stop is seen within that and an uncontended lock costs nothing.
    auto pause = std::chrono::microseconds(100);
    while (!mutex.try_lock()) {
        // Asked only after a failed try, so a free mutex is taken even during a stop.
        if (boost::this_thread::interruption_requested()) {
            QLOG_DEBUG << "The service stops: the wait for the session's own work ends.";
            BOOST_THROW_EXCEPTION(Error::InternalServerError()
                                  << Error::errinfo_message("The service is stopping; try again in a moment."));
        }
        // The standard sleep is not a Boost interruption point; boost::this_thread::sleep_for
        // would raise thread_interrupted here instead of the error above.
        std::this_thread::sleep_for(pause);
        // The pauses run 100, 200, 400 and so on to 51200 microseconds; the next doubling, 102400,
        // is cut to 100000 and stays there.
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(100));
    }
}

CommandInterfaceLock::CommandInterfaceLock(boost::shared_ptr<SessionData> held, std::int32_t timeout)
    : timeoutSeconds(timeout), session(std::move(held)) {
    session->mutex.lock();
    pauseExpiry();
}

CommandInterfaceLock::CommandInterfaceLock(boost::shared_ptr<SessionData> held, std::int32_t timeout, UnlessStopping)
    : timeoutSeconds(timeout), session(std::move(held)) {
    // If this raises, the object was not fully built and its destructor does not run, so a mutex
    // that was not taken is not unlocked.
    lockSessionUnlessStopping(session->mutex);
    pauseExpiry();
}

void CommandInterfaceLock::pauseExpiry() {
    boost::system::error_code ignored;
    session->expiryTimer.cancel(ignored);
}

CommandInterfaceLock::~CommandInterfaceLock() {
    SessionData& record = *session;
    try {
        // The full timeout starts again here, so it counts from the end of the command, not from
        // its start. Done before the unlock, since the timer belongs to whoever holds the mutex.
        record.armExpiry(timeoutSeconds);
    } catch (...) {
        QLOG_TEXT(cctrace::Level::Error) << "Exception in destructor (!!!) of CommandInterfaceLock class object.";
    }
    // The member pointer is released only after this body, so the mutex still exists while it is
    // unlocked, even if the storage has erased the record.
    record.mutex.unlock();
}

}  // namespace cgictl
