#pragma once
// One published package as the package store knows it.

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace cgictl {

// The status of a stored package (4 is not used).
enum PackageStatus : std::int32_t {
    PUBLISHING = 0,  // a publishing job is queued or running
    IN_USE = 1,      // one or more downloads run
    FREE = 2,        // no job and no download runs
    DROPPED = 3,     // dropped by a user; its files go at the next garbage removal
    REMOVED = 5,     // the files of a dropped package are gone; also a default-built descriptor
};

// A descriptor: status, download counter and the files to remove once dropped. Copies share one lock, so a
// copy and its original must not both be changed. Every operation is one hold of that lock, so a test and the
// change that depends on it are one step. The store's lock is held around every call (shared is enough).
class PackageDesc {
public:
    PackageDesc();
    // `path` is the file name (or path) the package was known by; `complete` whether a complete file (size part
    // other than "0") exists.
    PackageDesc(std::string path, std::string linkId, std::int32_t status, bool complete = false);

    // IN_USE counts a download in; FREE counts one out (the status becomes FREE when none is left; also ends a
    // publishing job); any other status is set as it is, the counter unchanged.
    void setStatus(std::int32_t status);
    std::int32_t getStatus() const;
    std::int32_t downloads() const;
    bool isComplete() const;

    // A download begins: FREE or IN_USE becomes IN_USE with one more download; false (nothing changed) otherwise.
    bool beginDownload();

    enum class DropResult { Dropped, AlreadyDropped, Busy };
    // Drops the package whose file is `filePath`: FREE or REMOVED becomes DROPPED with `filePath` to remove;
    // DROPPED adds `filePath` to the files to remove; PUBLISHING and IN_USE are Busy (nothing changed).
    DropResult drop(const std::string& filePath);

    // Whether publishing may register the package anew: REMOVED, or FREE without a complete file (an earlier
    // job failed).
    bool isRepublishable() const;
    // A publishing job ends: FREE (as setStatus(FREE)); `complete` records that its file was completed.
    void finishPublishing(bool complete);

    // The files to delete of a DROPPED package.
    std::vector<std::string> removePaths() const;
    // The files are gone: REMOVED, no file to remove, not complete.
    void markRemoved();

    const std::string& path() const { return m_path; }
    const std::string& linkId() const { return m_linkId; }

private:
    void countOut();

    boost::shared_ptr<boost::mutex> m_lock;
    std::vector<std::string> m_removePaths;
    std::int32_t m_status;
    std::int32_t m_downloadsCounter = 0;
    bool m_complete;
    std::string m_path;
    std::string m_linkId;
};

}  // namespace cgictl
