#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace cgictl {

class ISessionFolders;

// "kerberosLogin", run by the Negotiate authentication on the handler thread while it acts as
// the authenticated user: a pooled console client connects with that identity ("userLogin" with
// "isNegotiate" "true" in the request), and the session is stored under a new random SID with
// status AUTH_COMPLETED_KERBEROS, its expiry timer armed for SessionTimeout and its data folder
// made; its vServerId is what the client answers to "getVirtualServerID". The result text is the
// new SID alone. Once the new session stands, the record under the request's "SID" (the Negotiate
// placeholder) is removed; a live session stored there is ended as its expiry ends one (its user
// logged out, its folder removed). The thread's identity is left as is.
//
// On failure nothing is stored or removed and the client, logged out again when it had logged in,
// returns to the pool; a missing "username" raises Error::InvalidRequestError, a refused login
// what the console client raises, a folder that cannot be made Error::SessionIdNotFoundError.
// Holds the storage lock upgradable for the whole run; the caller must not hold it.
class CommandKerberosLogin : public CommandInThread {
public:
    CommandKerberosLogin(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                         SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                         boost::asio::io_context& timerService, int id, const std::string& name,
                         const ISessionFolders* sessionFolders = nullptr);
    ~CommandKerberosLogin() override;

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<ConsoleClientPool> m_clientPool;
    boost::asio::io_context* m_timerService;
    const ISessionFolders* m_sessionFolders;
};

}  // namespace cgictl
