#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

namespace cgictl {

// "getPackageDataMDM": the session's console client makes the enrollment-package file's answer while the
// session is held (CommandInterfaceLock), within the held-answer bound; the answer is written to the output
// stream once nothing is held. No cookie line. Raises, before anything is written, Error::SessionIdNotFoundError
// when the session cannot be used, Error::InternalServerError for an answer over the bound, and whatever the
// client raises.
class CommandOfServingGetPackageDataMDM : public CommandOfServing {
public:
    using CommandOfServing::CommandOfServing;

protected:
    void workingFunction() override;
};

// "getPackageDataQRMDM": the download of a device that followed a package's QR code, without a session:
// a pooled console client logs in as the self-service portal's account (SSPUserDownloader / SSPUserData
// on ServerAddr:ServerPort; a Negotiate logon cannot be asked for), serves the file (or its page) into
// the output stream and logs out again; the logout also runs when serving fails, and the client goes
// back to the pool. The login's or the serving's error is raised; a failing logout is only logged.
class CommandOfServingGetPackageDataQRMDM : public CommandOfServing {
public:
    CommandOfServingGetPackageDataQRMDM(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                                        SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                                        std::ostream* out);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<ConsoleClientPool> m_pClientPool;
};

}  // namespace cgictl
