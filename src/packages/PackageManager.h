#pragma once
// The published-package folder of the process: its store of package descriptors, the publishing threads, and
// the listing, serving and dropping of published packages. See PackageFileName.h for the file names.
//
// Every operation reads its folder from the request's "PackageFolder" and the caller's virtual server from its
// "vServerId" (both set by the calling command); a missing one raises Error::InvalidRequestError. Listing,
// serving and dropping see only the packages of the request's virtual server.
//
// Thread-safe. The store's lock is held only to look packages up, register them and count downloads in and
// out, never while a file is transferred or the administration server is asked: a slow download holds up no
// publish, listing or drop (a drop of the package being downloaded reports it busy).

#include "packages/PackageDesc.h"
#include "packages/ServedFile.h"
#include "pipeline/SessionData.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cgictl {

struct CGI;

// Packages by link id.
typedef std::map<std::string, PackageDesc> PackagesStorage;

class PackageManager {
public:
    // Starts `threadsCount` publishing threads (0: jobs stay queued until destruction).
    explicit PackageManager(unsigned threadsCount = 0);
    // Drops the jobs not yet started (their clients go back to the pool), waits for the running ones.
    ~PackageManager();

    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    // Publishes the packages of the request's "TQPKG_EXECID" values (decimal digits each, else
    // Error::InvalidRequestError before anything is done): asks `sessionClient` for each package's name
    // ("createPublishedPackageName"), registers each package that is not published yet (or whose earlier job
    // failed, or that was dropped and removed) and queues its job with a client of `pool`. Writes
    //   Content-Type: application/json\r\n\r\n{"action":<action>,"data":[{"TQPKG_EXECID":<id>},...]}
    // listing every id whose name could be made, published anew or not. A failure for one id that carries
    // diagnostic information (a refused name, a missing parameter) is logged and leaves that id out; any other
    // failure leaves at once, without an answer, the ids already registered keeping their jobs.
    // The job logs in with the request's "username", "password", "vServerName", "ServerAddress", "ServerPort";
    // with "isNegotiate" "true" its thread acts as "username" for the login instead of a password.
    void publish(const CGI& request, std::ostream& out, const boost::shared_ptr<ConsoleClientPool>& pool,
                 const boost::shared_ptr<ConsoleClientControl>& sessionClient);

    // Adds to `request`, for every package file of the request's virtual server and every package of it still
    // queued, its execId to "files" and <execId>.name, .linkId, .date, .size and .fsStatus: "1" complete, "2"
    // being published, "3" incomplete (a failed job), absent when dropped.
    void getInfo(CGI& request);

    class DownloadCount;

    // A package file opened for one download, with its head; counted as a download until it is destroyed.
    struct OpenedPackage {
        OpenedPackage(ServedFile served, std::unique_ptr<DownloadCount> count);
        OpenedPackage(OpenedPackage&&) noexcept;
        ~OpenedPackage();

        ServedFile served;
        std::unique_ptr<DownloadCount> count;
    };

    // Opens the package of the first "TQPKG_LINK_ID" (32 upper-case hexadecimal digits, else none) and counts a
    // download in; its head is "Content-Type: application/exe\r\nContent-Disposition: attachment; <name part of
    // "<name>.exe" for "HTTP_USER_AGENT">\r\n\r\n". None for a package being published, dropped, or incomplete
    // (its size part "0": a failed job, or a package with no bytes). Raises std::runtime_error when the folder does
    // not exist, or the file cannot be opened or is not in the store. The caller sends it with sendServedFile
    // (traceChunks true) once it holds nothing else.
    std::optional<OpenedPackage> openPackage(const CGI& request);

    // Writes the package openPackage opens, head and bytes, or nothing when it opens none. Raises as openPackage,
    // and after the head when reading the file fails. A stream that fails ends the transfer quietly.
    void getPackage(const CGI& request, std::ostream& out);

    // Removes the files of dropped packages first (clearGarbage), then opens the file whose full path is the
    // request's "PackageFolder" to be served as an attachment, with the head
    //   Content-Type: <type>/<subtype>; charset='UTF-8'\r\n
    //   Content-Disposition: attachment; <the file's name for the request's "HTTP_USER_AGENT">\r\n\r\n
    // The path is used as given: the caller confines it to its folder. The caller sends the result with
    // sendServedFile once it has let go of whatever it held to find the file.
    // Raises cgictl::Error::InvalidRequestError for a missing "PackageFolder" (or a missing "HTTP_USER_AGENT" once
    // the path exists), cgictl::Error::InternalServerError ("Path to <subtype> doesn't exist - probably it was
    // not even created.") for a path that does not exist, std::runtime_error("Can't open file") for one that is
    // no readable file.
    ServedFile openFile(const CGI& request, const std::string& type, const std::string& subtype);

    // Drops the packages of the "TQPKG_LINK_ID" values (malformed ones are left out) and writes
    //   Content-Type: application/json\r\n\r\n{"action":<action>,"data":[{"TQPKG_LINK_ID":<id>},...]}
    // with one object per dropped link id that has a file; returns true. Returns false, having written
    // nothing, when one of them is busy (being published or downloaded): the caller tries again later; the
    // packages marked so far stay dropped. Their files are deleted by the next garbage removal.
    bool dropPackage(const CGI& request, std::ostream& out);
    // The same, tried again while a package is busy: `dropped` carries the link ids marked on earlier tries
    // (empty on the first) and gains those of this one; the answer lists each of them once, also one whose file
    // the garbage removal of a later try has already deleted.
    bool dropPackage(const CGI& request, std::ostream& out, std::vector<std::string>& dropped);

    // Loads every well-formed package file of the folder into the store, once (later calls do nothing); a
    // folder that does not exist is scanned again by the next call.
    void updateStorage(const CGI& request);
    // Deletes the files of dropped packages and marks them removed. A file that cannot be deleted raises the
    // file-system error; its package stays dropped and is tried again next time.
    void clearGarbage();

    // The status and download count of a stored package; false when the store does not hold it. For tests and
    // diagnostics.
    bool findPackage(const std::string& linkId, std::int32_t& status, std::int32_t& downloads);

private:
    struct PublishJobArgs;
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    void ensureScanned(const CGI& request);
    void publishOne(const CGI& request, const std::string& execId, const boost::shared_ptr<ConsoleClientPool>& pool,
                    const boost::shared_ptr<ConsoleClientControl>& sessionClient);
    void publishWorker(PublishJobArgs& args);
    bool writePackageFile(PublishJobArgs& args);
    void stopThreads();
    std::optional<OpenedPackage> openPackageFile(const std::string& path, const std::vector<std::string>& parts,
                                                 const CGI& request);

    boost::thread_group m_publishingThreads;
    boost::asio::io_context m_ioService;
    boost::optional<WorkGuard> m_work;
    boost::shared_mutex m_storageLock;
    PackagesStorage m_storage;
    std::atomic<bool> m_scanned{false};
};

}  // namespace cgictl
