#include "pipeline/SessionLookup.h"

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

namespace cgictl {

SessionStorage::iterator getCheckedSession(const CGI& request, std::string& sid, SessionStorage* storage,
                                           const ISessionOptions* /*options*/) {
    sid = request.getParamOr("SID", "");
    if (sid.empty()) {
        QLOG_TEXT(cctrace::Level::Error) << "SID is empty or was not received.";
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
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

CommandInterfaceLock::CommandInterfaceLock(boost::shared_ptr<SessionData> held, std::int32_t timeout)
    : timeoutSeconds(timeout), session(std::move(held)) {
    SessionData& record = *session;
    record.mutex.lock();
    boost::system::error_code ignored;
    record.expiryTimer.cancel(ignored);
}

CommandInterfaceLock::~CommandInterfaceLock() {
    SessionData& record = *session;
    try {
        record.armExpiry(timeoutSeconds);
    } catch (...) {
        QLOG_TEXT(cctrace::Level::Error) << "Exception in destructor (!!!) of CommandInterfaceLock class object.";
    }
    record.mutex.unlock();
}

}  // namespace cgictl
