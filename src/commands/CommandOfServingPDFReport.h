#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/shared_ptr.hpp>

namespace cgictl {

class PackageManager;

// "servePDF": made by the command manager when a poll collects a PDF "exportReport", with that command's answer
// as the request's "result". Sends the PDF file the answer names ("RPT_NAME", a bare name in the session's
// folder) through the package manager, after waiting for any running command of the session (whose expiry then
// starts again). The file is opened under the storage lock and sent once no lock is held. An answer that names no file
// (a failed export) raises its own error (its id and message), or Error::InternalServerError; nothing is written then.
// Also raises Error::SessionIdNotFoundError, Error::InvalidRequestError (no "result", a name that is not bare) and what
// PackageManager::openFile raises.
class CommandOfServingPDFReport : public CommandOfServing {
public:
    // `packageManager` must not be empty.
    CommandOfServingPDFReport(const ISessionOptions* options, SessionStorage* storage, SessionStorageLock* storageLock,
                              const CGI& request, std::ostream* out, boost::shared_ptr<PackageManager> packageManager);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<PackageManager> m_pPackageManager;
};

// The "RPT_NAME" of an export's answer (the cookie line, a head and the JSON body); raises as above when the
// answer names no file.
std::string reportNameOfExport(const std::string& answer);

}  // namespace cgictl
