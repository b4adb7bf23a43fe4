#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionStorageLock.h"

namespace cgictl {

class PackageManager;

// "exportPolicyToPlistXML": while the session is held, its console client writes the policy's (or
// profile's) iOS settings as a configuration profile into the session's data folder ("PackageFolder")
// and answers the file's path; the file is then opened (PackageManager::openFile) and removed at once, opened
// or not: it holds the profile's secrets. The opened file is served as "text/xml" once the session is let go. Only a
// file directly inside the session's own folder is served: any other answered path is Error::InvalidRequestError and is
// left alone. Raises, besides, what the session lookup, the client and openFile raise (a path that does not exist:
// nothing was exported).
class CommandOfServingXMLPlist : public CommandOfServing {
public:
    CommandOfServingXMLPlist(boost::shared_ptr<PackageManager> packageManager, const ISessionOptions* options,
                             SessionStorage* storage, SessionStorageLock* storageLock, const CGI& request,
                             std::ostream* out);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
};

}  // namespace cgictl
