#include "packages/PackageManager.h"

#include "appfolder/TraceablePath.h"
#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>

namespace cgictl {

namespace {

// The part of `path` after its last "/" or "\".
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ServedFile PackageManager::openFile(const CGI& request, const std::string& type, const std::string& subtype) {
    QLOG_DEBUG << "Get file started...";
    const std::string path = request.param("PackageFolder");
    QLOG_DEBUG << "PackageManager::getFile got path: <" << traceablePath(path) << ">";
    clearGarbage();

    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error)) {
        QLOG_TEXT(cctrace::Level::Error) << "Path to " << subtype << " doesn't exists " << traceablePath(path);
        BOOST_THROW_EXCEPTION(Error::InternalServerError() << Error::errinfo_message(
                                  "Path to " + subtype + " doesn't exist - probably it was not even created."));
    }
    const std::string name = fileNameOf(path);
    QLOG_DEBUG << "Filename == " << name;
    const std::string userAgent = request.param("HTTP_USER_AGENT");

    // Opened before the head goes out: a file that cannot be read answers the error alone, never a
    // download holding the error text.
    ServedFile served = openServedFile(path, "Can't open file");
    served.head = attachmentHead(type, subtype, name, "report", userAgent);
    return served;
}

}  // namespace cgictl
