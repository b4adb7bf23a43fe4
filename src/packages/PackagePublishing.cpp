/*
 * Publishing runs in two halves. The calling thread has the session's client name each package,
 * derives the link id and the file path from that name, registers the package as PUBLISHING and
 * posts a job to m_ioService. A publishing thread then logs in with a client of its own, streams
 * the package into a file whose size part is "0", and renames the file to carry its real size. The
 * result goes back into the same store entry, so memory and file name both tell a complete package
 * from an incomplete one.
 */
#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "packages/PackageAnswer.h"
#include "packages/PackageFileName.h"
#include "packages/PackageManager.h"
#include "pipeline/CGI.h"
#include "pipeline/ClientLogin.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

#include <boost/asio/post.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace cgictl {

namespace fs = boost::filesystem;

// The job owns all it uses, since it runs after publish has returned and the caller's request may
// be gone. The path is the one with size "0", even after the file has been renamed.
struct PackageManager::PublishJobArgs {
    std::string path;
    std::string linkId;
    CGI request;
    boost::shared_ptr<ConsoleClientControl> client;
};

namespace {

// What the job's own client needs to log in as the publishing user.
const char* const kLoginParameters[] = {"username", "password", "vServerName", "ServerAddress", "ServerPort"};

// The thread's membership of the multithreaded apartment for one job.
struct JobApartment {
    JobApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~JobApartment() { CoUninitialize(); }
    // A copy would leave the apartment twice for one entry, so copying is ruled out.
    JobApartment(const JobApartment&) = delete;
    JobApartment& operator=(const JobApartment&) = delete;
};

// "<vServerId>.<execId>.<date>.<name>" from the answer of "createPublishedPackageName" ("<execId>.<date>.<name>"),
// the name made bare. Raises Error::InternalServerError for an answer of another package or form.
std::string publishNameOf(const std::string& vServerId, const std::string& execId, const std::string& answer) {
    std::vector<std::string> parts;
    // The three placeholders stand for link id, size and server id, which the answer lacks, so the
    // part indexes of a full file name fit. "12.20240101.Setup" becomes "x.x.x.12.20240101.Setup",
    // with "12" as the execId part.
    splitPackageFileName("x.x.x." + answer, parts);
    // The count is tested first because the indexes after it are valid only for a full set of
    // parts.
    if (parts.size() != kPackageNameParts || parts[kExecIdPart] != execId || !isDecimalDigits(parts[kDatePart]) ||
        parts[kNamePart].empty() || !isVServerIdText(vServerId)) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_message("No package name for the executable package " + execId));
    }
    return vServerId + "." + execId + "." + parts[kDatePart] + "." + bareName(parts[kNamePart]);
}

// Moves the finished file to its name with the size, never over an existing file: when a complete file of the
// package is already there, the new one is removed instead. An empty package keeps its name (size "0").
void renameToComplete(const std::string& from, const std::string& to) {
    QLOG_DEBUG << "Rename <" << from << "> to <" << to << ">";
    // Source and target are equal for an empty package. Without this return the no-replace rename
    // would report EEXIST, and the branch below would delete the package's only file.
    if (from == to) return;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // Saved at once, because later calls may overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag: a hard link is never made over an existing name either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        error = errno;
    }
    if (error == EEXIST) {
        QLOG_DEBUG << "The complete file is already there; removing <" << from << ">";
        fs::remove(fs::path(from));
        return;
    }
    // writePackageFile catches this as a std::exception, logs it and counts the job as failed.
    throw fs::filesystem_error("rename", fs::path(from), fs::path(to),
                               boost::system::error_code(error, boost::system::system_category()));
}

}  // namespace

void PackageManager::publish(const CGI& request, std::ostream& out, const boost::shared_ptr<ConsoleClientPool>& pool,
                             const boost::shared_ptr<ConsoleClientControl>& sessionClient) {
    ensureScanned(request);
    // Done before any id is looked at, so that a package dropped earlier is already marked removed
    // and can be published anew by this request.
    clearGarbage();
    QLOG_DEBUG << "In publish function of PackageManager.";
    const std::vector<std::string>& ids = request.params("TQPKG_EXECID");
    // A loop of its own: with "12" and "ab" the request is refused before a job for 12 is queued.
    for (const std::string& id : ids) {
        if (!isDecimalDigits(id)) {
            BOOST_THROW_EXCEPTION(Error::InvalidRequestError()
                                  << Error::errinfo_message("CGI param TQPKG_EXECID must be decimal digits"));
        }
    }
    QLOG_TEXT(cctrace::Level::Info) << "Number of packages to publish " << ids.size();
    QLOG_DEBUG << "Count of packages == " << ids.size();
    std::vector<std::string> accepted;
    for (const std::string& id : ids) {
        try {
            publishOne(request, id, pool, sessionClient);
            // Also reached when publishOne returned early because the package is already published
            // or on its way.
            accepted.push_back(id);
        } catch (const boost::exception& e) {
            QLOG_DEBUG << boost::diagnostic_information(e);
        }
    }
    out << packageListAnswer(request.param("action"), "TQPKG_EXECID", accepted);
}

void PackageManager::publishOne(const CGI& request, const std::string& execId,
                                const boost::shared_ptr<ConsoleClientPool>& pool,
                                const boost::shared_ptr<ConsoleClientControl>& sessionClient) {
    PublishJobArgs job;
    job.request.setParam("TQPKG_EXECID", execId);
    job.request.setParam("action", "createPublishedPackageName");
    QLOG_DEBUG << "Command createPublishedPackageName started";
    std::ostringstream name;
    sessionClient->executeCommand(job.request, name);
    QLOG_DEBUG << "createPublishedPackageName finished.";
    const std::string publishName = publishNameOf(request.param("vServerId"), execId, name.str());
    // The hash covers server id, execId, date and name but not the size, so the link id stays the
    // same when the file is renamed from size "0" to its real size.
    job.linkId = md5HexOfString(publishName);
    job.path = (fs::path(request.param("PackageFolder")) / (job.linkId + ".0." + publishName)).string();
    QLOG_DEBUG << "packageId<" << execId << ">, publishName<" << job.path << ">";

    // Everything the job needs comes before its registration: a package registered is always published.
    for (const char* name : kLoginParameters) job.request.setParam(name, request.param(name));
    job.request.setParam("isNegotiate", request.paramOr("isNegotiate", "false") == "true" ? "true" : "false");
    job.request.setParam("httpHeaders", "0");
    job.request.setParam("HTTP_USER_AGENT", "any");

    // Taken only after the server has answered, then held from the lookup to the posting. Of two
    // requests publishing the same package at once, the second finds the first one's entry instead
    // of queueing a second job for the same file.
    boost::unique_lock<boost::shared_mutex> lock(m_storageLock);
    const auto found = m_storage.find(job.linkId);
    if (found != m_storage.end() && !found->second.isRepublishable()) return;
    // Fetched before the store is touched: if no client can be had, the exception leaves the entry
    // as it was.
    job.client = pool->getControl();
    const boost::optional<PackageDesc> previous =
        found == m_storage.end() ? boost::none : boost::optional<PackageDesc>(found->second);
    // A copy, since job is moved from below while the rollback still needs the key.
    const std::string linkId = job.linkId;
    m_storage[linkId] = PackageDesc(job.path, linkId, PUBLISHING);
    try {
        auto shared = boost::make_shared<PublishJobArgs>(std::move(job));
        boost::asio::post(m_ioService, [this, shared] { publishWorker(*shared); });
    } catch (...) {
        // Without a queued job the entry would stay PUBLISHING for good, so the earlier
        // description is put back, or the new entry taken out.
        if (previous) {
            m_storage[linkId] = *previous;
        } else {
            m_storage.erase(linkId);
        }
        throw;
    }
}

void PackageManager::publishWorker(PublishJobArgs& args) {
    JobApartment apartment;
    const bool complete = writePackageFile(args);
    QLOG_DEBUG << "Delete linkId=" << args.linkId << " from publishing queue";
    QLOG_DEBUG << "New package management system.";
    {
        boost::shared_lock<boost::shared_mutex> lock(m_storageLock);
        const auto found = m_storage.find(args.linkId);
        if (found == m_storage.end()) {
            QLOG_DEBUG << "PackagesStorage: such package wasnt found but still published.";
        } else {
            QLOG_DEBUG << "Package entry found.";
            found->second.finishPublishing(complete);
        }
    }
    QLOG_DEBUG << "Publishing finished.";
    // The posted handler still owns args after this method returns, when the apartment has already
    // been left. Releasing the client here lets it go while the thread is still a member.
    args.client.reset();
}

// Logs in as the publishing user, writes the package into the file with size "0" and moves it to its name with
// the size. Every failure is logged; true when the file is complete.
bool PackageManager::writePackageFile(PublishJobArgs& args) {
    // Truncating lets a repeated job start afresh over what a failed one left under the same name.
    std::ofstream file(args.path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        QLOG_TEXT(cctrace::Level::Error) << "Can't create file: " << args.path;
        return false;
    }
    QLOG_DEBUG << "Publishing: start" << args.path;
    try {
        logInAsRequestUser(*args.client, args.request);
        args.request.setParam("action", "getPackageData");
        QLOG_DEBUG << "Publishing: save file, getPackageData";
        args.client->executeCommand(args.request, file);
        QLOG_DEBUG << "Publishing: rename finished to store it size";
        // Closing flushes the buffered bytes, so a late write error shows in fail() and file_size
        // below counts the whole package.
        file.close();
        if (file.fail()) throw std::runtime_error("writing " + args.path + " failed");

        std::vector<std::string> parts;
        splitPackageFileName(fs::path(args.path).filename().string(), parts);
        const std::uintmax_t size = fs::file_size(fs::path(args.path));
        // With 512 bytes written, "<linkId>.0.7.12.20240101.Setup" becomes
        // "<linkId>.512.7.12.20240101.Setup".
        parts[kSizePart] = std::to_string(size);
        renameToComplete(args.path, (fs::path(args.path).parent_path() / joinPackageFileName(parts)).string());
        // A package with no bytes keeps the name of an incomplete one, and so its standing after a restart.
        if (size == 0) QLOG_DEBUG << "The package " << args.linkId << " has no bytes: it stays incomplete.";
        return size != 0;
    } catch (const boost::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << boost::diagnostic_information(e);
    } catch (const _com_error& e) {
        QLOG_TEXT(cctrace::Level::Error) << boost::diagnostic_information(Error::InternalServerError(e));
    } catch (const std::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << "Error on action=" << args.request.paramOr("action", "") << " when publish "
                                         << args.path << ": " << e.what();
    } catch (...) {
        QLOG_TEXT(cctrace::Level::Error) << "Error on action=" << args.request.paramOr("action", "") << " when publish "
                                         << args.path;
    }
    // The file keeps its "0" size part, by which a later scan of the folder knows it as
    // incomplete.
    return false;
}

}  // namespace cgictl
