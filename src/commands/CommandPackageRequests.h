#pragma once
// The request-level commands of published packages. Each holds the storage lock shared for its whole run
// (the download: only while it finds the session, never while it writes to the browser), finds the logged-in
// session of the request's "SID" (Error::SessionIdNotFoundError before anything runs
// otherwise), replaces "PackageFolder" (PublishedPackageFolder), "username" and "vServerId" (the session's) in
// its request copy, whatever the browser sent, and calls the package manager.

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/shared_ptr.hpp>

#include <chrono>

namespace cgictl {

class PackageManager;

// "publishPackage": publishes the "TQPKG_EXECID" packages as the session's user (also "password",
// "vServerName", "ServerAddress", "ServerPort" and "isNegotiate", "true" for a Kerberos session); answers the
// cookie line and the package manager's answer. Holds the session while the names are fetched (the session's
// client is used), so its expiry is paused and re-armed afterwards, also after a failure.
class CommandPublishPackage : public CommandInThread {
public:
    CommandPublishPackage(boost::shared_ptr<ConsoleClientPool> clientPool,
                          boost::shared_ptr<PackageManager> packageManager, const ISessionOptions* options,
                          SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request, int id,
                          const std::string& name);
    ~CommandPublishPackage() override;

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
    boost::shared_ptr<ConsoleClientPool> m_pClientPool;
};

// "getPublishedPackageList": the session's client lists the server's packages merged with the packages
// published for the session's virtual server; answers the cookie line and the client's answer.
class CommandGetPublishedPackageList : public CommandInThread {
public:
    CommandGetPublishedPackageList(boost::shared_ptr<PackageManager> packageManager, const ISessionOptions* options,
                                   SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request, int id,
                                   const std::string& name);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
};

// "dropPublishedPackage": drops the "TQPKG_LINK_ID" packages of the session's virtual server; answers the
// cookie line and the package manager's answer. While one of them is busy it tries again every second, holding
// the session, for at most `retryLimit`; then it fails with Error::InternalServerError.
class CommandDropPublishedPackage : public CommandInThread {
public:
    CommandDropPublishedPackage(boost::shared_ptr<PackageManager> packageManager, const ISessionOptions* options,
                                SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request, int id,
                                const std::string& name,
                                std::chrono::milliseconds retryLimit = std::chrono::seconds(30));

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
    std::chrono::milliseconds m_retryLimit;
};

// "getPublishedPackage" (serving): writes the package of "TQPKG_LINK_ID" with its download head into the
// request's output, or nothing. Neither the session nor the storage lock is held during the transfer; its
// expiry is paused meanwhile and re-armed afterwards, also after a failure. A logout or an expiry meanwhile
// ends the session, not the download.
class CommandOfServingGetPublishedPackage : public CommandOfServing {
public:
    CommandOfServingGetPublishedPackage(boost::shared_ptr<PackageManager> packageManager,
                                        const ISessionOptions* options, SessionStorage* storage,
                                        SessionStorageLock* storageLock, const CGI& request, std::ostream* out);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
};

}  // namespace cgictl
