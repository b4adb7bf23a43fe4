#include "commands/CommandOfServingXMLPlist.h"

#include "commands/SessionClientCommand.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "packages/PackageManager.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

#include <optional>
#include <sstream>

namespace cgictl {

namespace {

namespace fs = boost::filesystem;

// Whether `file` exists directly inside `folder` (links resolved), so that it may be served and removed.
bool isInFolder(const fs::path& file, const fs::path& folder) {
    boost::system::error_code error;
    const fs::path resolved = fs::canonical(file, error);
    if (error) return false;
    const fs::path home = fs::canonical(folder, error);
    return !error && fs::is_regular_file(resolved, error) && resolved.parent_path() == home;
}

// Removes the exported profile when the serving ends, however it ends.
class RemovedWhenServed {
public:
    explicit RemovedWhenServed(fs::path file) : m_file(std::move(file)) {}
    ~RemovedWhenServed() {
        boost::system::error_code error;
        fs::remove(m_file, error);
        if (error) QLOG_ERROR << "The exported profile could not be removed: " << error.message();
    }
    RemovedWhenServed(const RemovedWhenServed&) = delete;
    RemovedWhenServed& operator=(const RemovedWhenServed&) = delete;

private:
    fs::path m_file;
};

}  // namespace

CommandOfServingXMLPlist::CommandOfServingXMLPlist(boost::shared_ptr<PackageManager> packageManager,
                                                   const ISessionOptions* options, SessionStorage* storage,
                                                   boost::shared_mutex* storageLock, const CGI& request,
                                                   std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pPackageManager(std::move(packageManager)) {}

void CommandOfServingXMLPlist::workingFunction() {
    boost::shared_lock<boost::shared_mutex> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    // Held while the file is written and served; its release restarts the session's expiry.
    CommandInterfaceLock guard(session, m_pOptions->getSessionTimeout());
    const std::string folder = sessionReportPath(*m_pOptions, sid);
    m_cgi.setParam("PackageFolder", folder);
    QLOG_DEBUG << "CommandOfServingXMLPlist: expecting file in folder: <" << folder << ">";
    QLOG_DEBUG << "Starting command on m_commanInterface...";
    std::ostringstream answer;
    session->second->clientControl->executeCommand(m_cgi, answer);
    const std::string path = answer.str();
    QLOG_DEBUG << "Received: <" << path << ">";
    boost::system::error_code error;
    const bool exported = !path.empty() && fs::exists(path, error);
    if (exported && !isInFolder(path, folder)) {
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError()
                              << Error::errinfo_message("The exported profile is not in the session's folder."));
    }
    m_cgi.setParam("PackageFolder", path);
    QLOG_DEBUG << "Starting serving...";
    std::optional<RemovedWhenServed> removal;
    if (exported) removal.emplace(path);
    m_pPackageManager->getFile(m_cgi, *m_out, "text", "xml");
    QLOG_DEBUG << "Expiring session...";
}

}  // namespace cgictl
