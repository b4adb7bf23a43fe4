/*
 * Keeps the state of one package: its status, how many downloads run and which files a drop has
 * left to delete. Publishing ends in finishPublishing, downloads are counted in by beginDownload
 * or setStatus(IN_USE) and out by setStatus(FREE), and a drop succeeds only while neither runs;
 * markRemoved closes the cycle. Methods that touch this state take the mutex first.
 */
#include "packages/PackageDesc.h"

#include "trace/Log.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>

namespace cgictl {

typedef boost::lock_guard<boost::mutex> DescLock;

PackageDesc::PackageDesc() : m_lock(new boost::mutex), m_status(REMOVED), m_complete(false) {
    QLOG_DEBUG << "PackageDesc() have been called.";
}

PackageDesc::PackageDesc(std::string path, std::string linkId, std::int32_t status, bool complete)
    : m_lock(new boost::mutex),
      m_status(status),
      m_complete(complete),
      m_path(std::move(path)),
      m_linkId(std::move(linkId)) {}

// Runs with m_lock already held and takes no lock itself, as the mutex is not recursive. Two
// downloads go to 1 and stay IN_USE; a publishing job ends with the counter at 0, so -1 is reset
// to 0 and the status becomes FREE.
void PackageDesc::countOut() {
    QLOG_DEBUG << "Setting free status: m_downloadsCounter == " << m_downloadsCounter << ", --m_downloadsCounter";
    if (--m_downloadsCounter < 1) {
        m_downloadsCounter = 0;
        m_status = FREE;
    }
}

void PackageDesc::setStatus(std::int32_t status) {
    DescLock lock(*m_lock);
    if (status == IN_USE) {
        ++m_downloadsCounter;
        m_status = IN_USE;
    } else if (status == FREE) {
        countOut();
    } else {
        QLOG_DEBUG << "Set status: Downloads counter: " << m_downloadsCounter;
        m_status = status;
    }
}

std::int32_t PackageDesc::getStatus() const {
    DescLock lock(*m_lock);
    QLOG_DEBUG << "Get status: {" << m_path << "}";
    QLOG_DEBUG << "\tDownloads counter: " << m_downloadsCounter;
    return m_status;
}

std::int32_t PackageDesc::downloads() const {
    DescLock lock(*m_lock);
    return m_downloadsCounter;
}

bool PackageDesc::isComplete() const {
    DescLock lock(*m_lock);
    return m_complete;
}

bool PackageDesc::beginDownload() {
    DescLock lock(*m_lock);
    if (m_status != FREE && m_status != IN_USE) return false;
    ++m_downloadsCounter;
    m_status = IN_USE;
    return true;
}

PackageDesc::DropResult PackageDesc::drop(const std::string& filePath) {
    DescLock lock(*m_lock);
    if (m_status == DROPPED) {
        // A repeated drop of the same file must not list it twice for deletion.
        if (std::find(m_removePaths.begin(), m_removePaths.end(), filePath) == m_removePaths.end()) {
            m_removePaths.push_back(filePath);
        }
        return DropResult::AlreadyDropped;
    }
    if (m_status != FREE && m_status != REMOVED) return DropResult::Busy;
    m_status = DROPPED;
    m_removePaths.assign(1, filePath);
    return DropResult::Dropped;
}

bool PackageDesc::isRepublishable() const {
    DescLock lock(*m_lock);
    return m_status == REMOVED || (m_status == FREE && !m_complete);
}

void PackageDesc::finishPublishing(bool complete) {
    DescLock lock(*m_lock);
    // Only ever sets the flag: a failed job does not clear a completion already recorded.
    if (complete) m_complete = true;
    countOut();
}

std::vector<std::string> PackageDesc::removePaths() const {
    DescLock lock(*m_lock);
    return m_removePaths;
}

void PackageDesc::markRemoved() {
    DescLock lock(*m_lock);
    m_status = REMOVED;
    m_removePaths.clear();
    m_complete = false;
}

}  // namespace cgictl
