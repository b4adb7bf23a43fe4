#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>

#include <iosfwd>
#include <string>

namespace cgictl {

class ISessionFolders;

// "userLogin": turns "username", "password" and "vServerName" into a session, or renews the
// live session the request's "SID" names.
//
// New session: a pooled console client logs in to the administration server (ServerAddr,
// ServerPort, ThroughGw), the record is stored under a new random SID with its expiry timer
// armed for SessionTimeout, the session's data folder and the published-package folder exist.
// Answer: the cookie line followed by the console command's answer. Renewal: no server call;
// answer "Content-Type", cookie line, empty line, {"action":"userLogin"}. Afterwards the request
// copy's "SID" (getSID()) names the session. A Negotiate placeholder under the request's SID is
// dropped first.
//
// On failure the storage is as before (but for a dropped placeholder) and the client, logged
// out again when it had logged in, returns to the pool; missing credentials raise
// Error::InvalidRequestError, a refused login what the console client raises, a folder that
// cannot be made Error::SessionIdNotFoundError.
// Holds the storage lock upgradable for the whole run; the caller must not hold it.
class CommandLogin : public CommandInThread {
public:
    // `timerService` runs the expiry timers of the sessions; it and the pool outlive the command, as do
    // `sessionFolders` (null: by path, in SessionFolder).
    CommandLogin(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                 SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                 boost::asio::io_context& timerService, int id, const std::string& name,
                 const ISessionFolders* sessionFolders = nullptr);
    ~CommandLogin() override;

protected:
    void workingFunction() override;

private:
    std::string renew(SessionData& session, const std::string& sid);
    std::string logIn(boost::upgrade_lock<SessionStorageLock>& storageLock, std::string& sid);
    void connect(SessionData& session, std::ostream& answer);

    boost::shared_ptr<ConsoleClientPool> m_clientPool;
    boost::asio::io_context* m_timerService;
    const ISessionFolders* m_sessionFolders;
};

}  // namespace cgictl
