/*
 * The store's life cycle: starting and stopping the publishing threads, filling the store from the
 * folder, and clearing out dropped packages. The folder is scanned once, under the exclusive lock,
 * and m_scanned then spares later calls the work. The threads use the store and the job queue, so
 * they are joined before either is destroyed.
 */
#include "packages/PackageFileName.h"
#include "packages/PackageManager.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

namespace cgictl {

namespace fs = boost::filesystem;

// The work guard keeps run() from returning while the queue is empty; without it the threads would
// end before the first job came.
PackageManager::PackageManager(unsigned threadsCount) : m_work(boost::asio::make_work_guard(m_ioService)) {
    QLOG_DEBUG << "Create " << threadsCount << " publishing threads";
    try {
        for (unsigned i = 0; i < threadsCount; ++i) {
            m_publishingThreads.create_thread([this] { m_ioService.run(); });
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the threads already started
        // are joined here, before the members they use go away.
        stopThreads();
        throw;
    }
}

PackageManager::~PackageManager() {
    QLOG_DEBUG << "Stop publishing threads";
    stopThreads();
}

void PackageManager::stopThreads() {
    // The jobs not yet started are dropped; each running job ends first.
    m_work.reset();
    m_ioService.stop();
    m_publishingThreads.join_all();
}

void PackageManager::ensureScanned(const CGI& request) {
    if (!m_scanned) updateStorage(request);
}

void PackageManager::updateStorage(const CGI& request) {
    boost::unique_lock<boost::shared_mutex> lock(m_storageLock);
    // Two first callers may both have seen the store unscanned; the second scans nothing.
    if (m_scanned) return;
    QLOG_DEBUG << "Update storage started.";
    const fs::path folder(request.param("PackageFolder"));
    if (!fs::exists(folder)) {
        QLOG_DEBUG << "Path to packages doesn't exists so storage will be empty" << folder.string();
        // m_scanned stays false here, so the next call looks again.
        return;
    }
    QLOG_DEBUG << "Check filesystem for packages to update internal storage.";
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string fileName = entry.path().filename().string();
            std::vector<std::string> parts;
            splitPackageFileName(fileName, parts);
            if (!isPackageFileName(parts)) {
                QLOG_DEBUG << "Wrong filename. Number of parts is equal to " << parts.size() << ", but must be "
                           << kPackageNameParts;
                continue;
            }
            QLOG_DEBUG << "Packages storage have found: ";
            QLOG_DEBUG << " linkId=" << parts[kLinkIdPart] << " size=" << parts[kSizePart]
                       << " name=" << parts[kNamePart];
            // Every virtual server's packages: each is seen later only by requests of its own server.
            const bool complete = parts[kSizePart] != "0";
            // One link id can have two files, say one of size "0" and one of size "512". Whichever
            // the directory lists first, the entry ends up complete.
            const auto known = m_storage.find(parts[kLinkIdPart]);
            const bool completeBefore = known != m_storage.end() && known->second.isComplete();
            m_storage[parts[kLinkIdPart]] = PackageDesc(fileName, parts[kLinkIdPart], FREE, complete || completeBefore);
        }
    }
    // Set last, so a scan broken off by an exception is repeated by the next call.
    m_scanned = true;
    QLOG_DEBUG << "cgictl::PackageManager::updateStorage"
               << " done.";
}

void PackageManager::clearGarbage() {
    // Exclusive: a drop adding a file between reading the files and marking the package removed would lose it.
    boost::unique_lock<boost::shared_mutex> lock(m_storageLock);
    for (auto& [linkId, desc] : m_storage) {
        if (desc.getStatus() != DROPPED) continue;
        QLOG_DEBUG << "clearGarbage: remove: {" << desc.path() << "}";
        for (const std::string& path : desc.removePaths()) fs::remove(fs::path(path));
        // Reached only when no removal has thrown. The entry itself stays in the map.
        desc.markRemoved();
    }
}

// Both outputs are left untouched when the result is false.
bool PackageManager::findPackage(const std::string& linkId, std::int32_t& status, std::int32_t& downloads) {
    boost::shared_lock<boost::shared_mutex> lock(m_storageLock);
    const auto found = m_storage.find(linkId);
    if (found == m_storage.end()) return false;
    status = found->second.getStatus();
    downloads = found->second.downloads();
    return true;
}

}  // namespace cgictl
