#include "commands/CommandOfServingXMLPlist.h"

#include "appfolder/TraceablePath.h"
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

// Removes the exported profile once it is opened for serving, or when opening it fails.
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
                                                   SessionStorageLock* storageLock, const CGI& request,
                                                   std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pPackageManager(std::move(packageManager)) {}

void CommandOfServingXMLPlist::workingFunction() {
    std::string sid;
    boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    ServedFile served;
    {
        // Held while the profile is written and opened (a logout waits for it, so the folder stays); its
        // release restarts the session's expiry. The opened profile is sent afterwards, with nothing held.
        CommandInterfaceLock guard(record, m_pOptions->getSessionTimeout(), CommandInterfaceLock::UnlessStopping());
        const std::string folder = sessionReportPath(*m_pOptions, sid);
        m_cgi.setParam("PackageFolder", folder);
        QLOG_DEBUG << "CommandOfServingXMLPlist: expecting file in folder: <" << traceablePath(folder) << ">";
        QLOG_DEBUG << "Starting command on m_commanInterface...";
        std::ostringstream answer;
        record->clientControl->executeCommand(m_cgi, answer);
        const std::string path = answer.str();
        QLOG_DEBUG << "Received: <" << traceablePath(path) << ">";
        boost::system::error_code error;
        const bool exported = !path.empty() && fs::exists(path, error);
        if (exported && !isInFolder(path, folder)) {
            BOOST_THROW_EXCEPTION(Error::InvalidRequestError()
                                  << Error::errinfo_message("The exported profile is not in the session's folder."));
        }
        m_cgi.setParam("PackageFolder", path);
        QLOG_DEBUG << "Starting serving...";
        // The opened profile stays readable once its name is gone: nothing is left behind, however the
        // sending ends.
        std::optional<RemovedWhenServed> removal;
        if (exported) removal.emplace(path);
        served = m_pPackageManager->openFile(m_cgi, "text", "xml");
    }
    record.reset();
    beginTransfer();
    sendServedFile(served, *m_out, false);
    QLOG_DEBUG << "Expiring session...";
}

}  // namespace cgictl
