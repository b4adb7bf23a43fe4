#pragma once

#include "pipeline/IConsoleClient.h"
#include "pipeline/QLClientPool.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace cgictl {

// Authentication state of a session. Only AUTH_COMPLETED_KERBEROS and AUTH_COMPLETED are logged in.
enum SessionStatus : std::int32_t {
    NOT_LOGGED_IN = 0,  // a full record before its login sets the status; named "WAITING_TOKEN"
    WAITING_TOKEN = 1,
    WAITING_SECOND_TOKEN = 2,
    AUTH_COMPLETED_KERBEROS = 3,
    AUTH_COMPLETED = 4,
    NO_NEGOTIATE_SUPPORT = 5,
};

// The status name used in trace lines; "UNKNOWN" outside 0..5.
std::string sessionStatusName(std::int32_t status);

typedef QLClientPool<IConsoleClient> ConsoleClientPool;
typedef ConsoleClientPool::QLClientControl ConsoleClientControl;

// One user session. Neither copied nor assigned; owned through boost::shared_ptr, and once
// stored the storage entry is its only lasting owner.
// Written by its creator before it is stored, and afterwards only by Negotiate authentication
// (placeholders) under the storage lock. The console client, the timer and the handler are used
// only while `mutex` is held (see CommandInterfaceLock); the storage lock comes before `mutex`.
struct SessionData {
    typedef boost::function<void(const boost::system::error_code&)> ExpiryHandler;

    // A full record for a login: status NOT_LOGGED_IN, userId 1, timer not armed.
    SessionData(boost::shared_ptr<ConsoleClientControl> clientControl, const std::string& sid,
                const std::string& username, const std::string& password, const std::string& vServerName,
                boost::asio::io_context& timerService, ExpiryHandler handler);
    // A Negotiate placeholder: no client, empty texts, no handler; the creator sets `status`.
    explicit SessionData(boost::asio::io_context& timerService);
    // Cancels a pending expiry wait (it completes as aborted and does nothing) and gives the
    // console client back to the pool.
    ~SessionData();

    SessionData(const SessionData&) = delete;
    SessionData& operator=(const SessionData&) = delete;

    // Sets the expiry timer `seconds` from now (<= 0: due at once) and waits on it with a copy of
    // `expiryHandler`; a record without a handler is not armed. Raises what the timer raises.
    // Callers hold `mutex`, or the storage lock exclusively before the record is visible.
    void armExpiry(std::int32_t seconds);

    // Cancels the expiry wait and runs `logout` (a "userLogout" request) on the session's console client, when
    // it has one. Never raises: a failure is logged after `failureText` and the session ends all the same.
    // Callers hold `mutex`.
    void logOut(CGI& logout, const char* failureText);
    // logOut without the cancel, for a stop: the timer service has stopped, so no expiry can come, and the
    // record's end cancels the wait.
    void logOutAtServer(CGI& logout, const char* failureText);

    // True for the logged-in statuses.
    bool isAuthenticated() const {
        const std::int32_t current = status;
        return current == AUTH_COMPLETED_KERBEROS || current == AUTH_COMPLETED;
    }

    // A SessionStatus value. Atomic because Negotiate authentication changes a stored placeholder's
    // status under the upgradable storage lock while session commands read it under the shared one.
    std::atomic<std::int32_t> status{NOT_LOGGED_IN};
    std::int32_t noTokenCount = 0;
    // Negotiate handles; the owner's deleter releases them with the record.
    boost::shared_ptr<void> credentials;
    boost::shared_ptr<void> context;
    // The console client lent to this session; empty for a placeholder.
    boost::shared_ptr<ConsoleClientControl> clientControl;
    boost::mutex mutex;
    std::string sid;
    std::string username;
    std::string password;
    std::string vServerName;
    std::int32_t userId = 1;
    // The virtual server's id as the password login read it ("getVirtualServerID"); the package
    // requests pass it on as "vServerId". 0 until a login sets it.
    std::int32_t vServerId = 0;
    boost::asio::deadline_timer expiryTimer;
    ExpiryHandler expiryHandler;
};

// Told the SID of a logged-in session that has ended (logout, expiry, a login in its place), once its record is
// erased and the storage lock released: what was held for the session can go with it. Empty: nobody is told.
typedef boost::function<void(const std::string& sid)> SessionEndHandler;

// Sessions by SID (32 upper-case hexadecimal characters), guarded by the storage lock:
// shared for lookups and session commands, upgradable for login, logout, authentication and
// expiry, exclusive only to insert or erase.
typedef std::map<std::string, boost::shared_ptr<SessionData>> SessionStorage;

// True when `sid` has the form of a session identifier: exactly 32 characters 0-9, A-F.
// Nothing else is ever used as a storage key or a folder name.
bool isWellFormedSid(const std::string& sid);

}  // namespace cgictl
