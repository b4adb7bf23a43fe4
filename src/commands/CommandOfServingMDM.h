#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/shared_ptr.hpp>

namespace cgictl {

// A file the administration server streams, read through a pooled console client of its own: the client logs in
// with the request copy's login parameters, writes the answer of the request's action (head, then the chunks as the
// server returns them) into the output stream, on a transfer slot taken with its first byte, and logs out again; the
// logout also runs when serving fails, and the client goes back to the pool. The login's or the serving's error is
// raised; a failing logout is only logged. No session's client is held while the browser takes the file.
class CommandOfServingOnPooledClient : public CommandOfServing {
public:
    CommandOfServingOnPooledClient(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                                   SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                                   std::ostream* out);

protected:
    // A Kerberos session's request ("isNegotiate" "true") logs in with its user's identity instead of a password.
    void serveOnPooledClient();

private:
    boost::shared_ptr<ConsoleClientPool> m_pClientPool;
};

// "getPackageDataMDM": once the session's running command has ended (or the service stops: the internal error), its
// user's login fields are read, and the enrollment-package file streams through a pooled client logged in as that
// user ("username", "password", "vServerName", the server's address; a Kerberos session's user by its identity).
// Nothing is held of the session while the browser takes the file, and the file is never held whole. No cookie
// line. Raises, before anything is written, Error::SessionIdNotFoundError when the session cannot be used, and
// whatever the client raises (after the head: an enrollment file shorter than announced).
class CommandOfServingGetPackageDataMDM : public CommandOfServingOnPooledClient {
public:
    using CommandOfServingOnPooledClient::CommandOfServingOnPooledClient;

protected:
    void workingFunction() override;
};

// "getPackageDataQRMDM": the download of a device that followed a package's QR code, without a session:
// the pooled client logs in as the self-service portal's account (SSPUserDownloader / SSPUserData on
// ServerAddr:ServerPort; a Negotiate logon cannot be asked for) and serves the file (or its page).
class CommandOfServingGetPackageDataQRMDM : public CommandOfServingOnPooledClient {
public:
    using CommandOfServingOnPooledClient::CommandOfServingOnPooledClient;

protected:
    void workingFunction() override;
};

}  // namespace cgictl
