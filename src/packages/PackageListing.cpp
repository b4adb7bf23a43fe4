/*
 * Lists, serves and drops published packages by matching the file names in the package folder
 * against m_storage, which is keyed by link id. Each operation runs ensureScanned before it looks
 * at either. A download goes from getPackage through openPackage to openPackageFile, which opens
 * the file, counts the download in and writes the head; the DownloadCount held by the result
 * counts it out when destroyed. The map is read under a shared m_storageLock, while status changes
 * rely on each descriptor's own lock.
 */
#include "frame/DownloadHeads.h"
#include "frame/TextConversion.h"
#include "packages/PackageAnswer.h"
#include "packages/PackageFileName.h"
#include "packages/PackageManager.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace cgictl {

namespace fs = boost::filesystem;

namespace {

// How a name that is no package file name is logged: as a file of the folder (with its parts) or as a
// queued package.
enum class NameSource { Folder, Queue };

// The parts of a package file of the virtual server `vServerId`; empty for any other file.
std::vector<std::string> partsOfOwnPackage(const fs::path& file, const std::string& vServerId,
                                           NameSource source = NameSource::Folder) {
    std::vector<std::string> parts;
    splitPackageFileName(file.filename().string(), parts);
    if (!isPackageFileName(parts)) {
        if (source == NameSource::Queue) {
            QLOG_DEBUG << "Wrong filename. number of parts is " << parts.size() << ", but must be "
                       << kPackageNameParts;
        } else {
            QLOG_DEBUG << "Wrong filename. Number of parts is equal to " << parts.size() << ", but must be "
                       << kPackageNameParts;
            for (const std::string& part : parts) QLOG_DEBUG << "<" << part << "> ";
        }
        return {};
    }
    // Reading by index is valid here because the check above confirmed six parts. The ids are
    // compared as text, so "07" and "7" count as different servers.
    if (parts[kVServerIdPart] != vServerId) {
        QLOG_DEBUG << "Differrent vServer - skip";
        return {};
    }
    return parts;
}

// Results are keyed by the execId part: execId 42 goes under "files" and fills 42.name, 42.linkId,
// 42.date and 42.size. The status is left to the caller.
void setListedPackage(CGI& request, const std::vector<std::string>& parts) {
    const std::string& id = parts[kExecIdPart];
    QLOG_DEBUG << "package id str == " << id;
    request.addParam("files", id);
    request.setParam(id + ".name", parts[kNamePart]);
    request.setParam(id + ".linkId", parts[kLinkIdPart]);
    request.setParam(id + ".date", parts[kDatePart]);
    request.setParam(id + ".size", parts[kSizePart]);
}

// "1" for a complete file, whose size part is not "0"; "3" otherwise. A package with no bytes has nothing to serve:
// it stays "3" in the live store as after a restart, where its name is all that tells.
const char* sizeRuleStatus(const std::vector<std::string>& parts) { return parts[kSizePart] != "0" ? "1" : "3"; }

}  // namespace

// Writes the list into the request's own parameters in two passes: first the files in the folder,
// then the packages still PUBLISHING that the first pass did not list. A folder that does not
// exist ends the call before both, so queued packages are not listed either.
void PackageManager::getInfo(CGI& request) {
    ensureScanned(request);
    clearGarbage();
    const fs::path folder(request.param("PackageFolder"));
    if (!fs::exists(folder)) {
        QLOG_DEBUG << "Path to packages doesn't exists " << folder.string();
        return;
    }
    const std::string vServerId = request.param("vServerId");
    boost::shared_lock<boost::shared_mutex> lock(m_storageLock);
    QLOG_DEBUG << "Check file system for packages";
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            QLOG_DEBUG << "File: " << entry.path().string();
            const std::vector<std::string> parts = partsOfOwnPackage(entry.path(), vServerId);
            if (parts.empty()) continue;
            setListedPackage(request, parts);
            const std::string statusName = parts[kExecIdPart] + ".fsStatus";
            const auto found = m_storage.find(parts[kLinkIdPart]);
            if (found == m_storage.end()) {
                QLOG_DEBUG << "PackagesStorage: such package wasnt found but still published.";
                request.setParam(statusName, sizeRuleStatus(parts));
                continue;
            }
            const std::int32_t status = found->second.getStatus();
            // The file of a dropped package can still lie in the folder until garbage removal; it
            // keeps its other entries but has no status.
            if (status == DROPPED) {
                request.paramMap.erase(statusName);
            } else {
                // PUBLISHING wins over the size, so a running job shows "2"; a FREE package shows
                // "1" with size 500 and "3" with size 0.
                request.setParam(statusName, status == PUBLISHING ? "2" : sizeRuleStatus(parts));
            }
        }
    }
    QLOG_DEBUG << "Check queue for packages";
    for (auto& [linkId, desc] : m_storage) {
        if (desc.getStatus() != PUBLISHING) continue;
        const std::vector<std::string> parts = partsOfOwnPackage(fs::path(desc.path()), vServerId, NameSource::Queue);
        if (parts.empty()) continue;
        // "@" cannot be a link id, so any other value means this execId was already listed from
        // the folder, whose entry is kept.
        if (request.getParamOr(parts[kExecIdPart] + ".linkId", "@") != "@") {
            QLOG_DEBUG << "Already added to list";
            continue;
        }
        setListedPackage(request, parts);
        request.setParam(parts[kExecIdPart] + ".fsStatus", "2");
    }
    QLOG_DEBUG << "PackageManager::getInfo done.";
}

// A folder that does not exist throws, as do failures raised while opening the file; a path that
// is no directory, a malformed link id or no servable file gives an empty result instead.
std::optional<PackageManager::OpenedPackage> PackageManager::openPackage(const CGI& request) {
    ensureScanned(request);
    const fs::path folder(request.param("PackageFolder"));
    QLOG_DEBUG << "Getting package; PATH = {" << folder.string() << "}";
    if (!fs::exists(folder)) {
        QLOG_DEBUG << "Path to packages doesn't exists " << folder.string();
        throw std::runtime_error("Path to packages doesn't exists");
    }
    if (!fs::is_directory(folder)) return std::nullopt;
    const std::string linkId = request.param("TQPKG_LINK_ID");
    if (!isLinkId(linkId)) {
        QLOG_DEBUG << "Not a link id; nothing is served.";
        return std::nullopt;
    }
    const std::string vServerId = request.param("vServerId");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Compares 33 characters, the id and its dot, so that other files are passed over before
        // their names are split and logged.
        if (entry.path().filename().string().compare(0, linkId.size() + 1, linkId + ".") != 0) continue;
        const std::vector<std::string> parts = partsOfOwnPackage(entry.path(), vServerId);
        if (parts.empty()) continue;
        std::optional<OpenedPackage> opened = openPackageFile(entry.path().string(), parts, request);
        // The link id does not cover the size part, so a file of size 0 and a finished one can
        // share it; an empty result moves on to the next match.
        if (opened) return opened;
    }
    return std::nullopt;
}

// The opened package lives until this function returns, so the download stays counted during the
// whole transfer and is counted out even if sending throws. With nothing to serve, nothing is
// written to the output.
void PackageManager::getPackage(const CGI& request, std::ostream& out) {
    std::optional<OpenedPackage> opened = openPackage(request);
    if (!opened) return;
    sendServedFile(opened->served, out, true);
    QLOG_DEBUG << "Reading ended.";
    QLOG_DEBUG << "Closing file...";
    QLOG_DEBUG << "Done.";
}

// Counts a download out on every way out of a transfer.
class PackageManager::DownloadCount {
public:
    DownloadCount(PackageManager& manager, std::string linkId) : m_manager(manager), m_linkId(std::move(linkId)) {}
    // Looks the package up again by id instead of keeping a pointer, so an entry that has left the
    // store is simply skipped. It takes m_storageLock itself, so it must not be destroyed by a
    // thread already holding that lock, and the manager has to outlive it.
    ~DownloadCount() {
        boost::shared_lock<boost::shared_mutex> lock(m_manager.m_storageLock);
        const auto found = m_manager.m_storage.find(m_linkId);
        if (found != m_manager.m_storage.end()) found->second.setStatus(FREE);
    }
    DownloadCount(const DownloadCount&) = delete;
    DownloadCount& operator=(const DownloadCount&) = delete;

private:
    PackageManager& m_manager;
    std::string m_linkId;
};

// These members are defined after DownloadCount because destroying a unique_ptr to it needs the
// complete type.
PackageManager::OpenedPackage::OpenedPackage(ServedFile file, std::unique_ptr<DownloadCount> counted)
    : served(std::move(file)), count(std::move(counted)) {}
PackageManager::OpenedPackage::OpenedPackage(OpenedPackage&&) noexcept = default;
PackageManager::OpenedPackage::~OpenedPackage() = default;

std::optional<PackageManager::OpenedPackage> PackageManager::openPackageFile(const std::string& path,
                                                                             const std::vector<std::string>& parts,
                                                                             const CGI& request) {
    QLOG_DEBUG << "Sending file: " << path;
    const std::string userAgent = request.param("HTTP_USER_AGENT");
    QLOG_DEBUG << "New package management system. serving function.";
    // Opened before anything is counted or written: a file that cannot be read leaves no head behind.
    ServedFile served;
    served.file.open(path, std::ios::binary);
    if (!served.file.is_open()) throw std::runtime_error("Can't open file");
    {
        boost::shared_lock<boost::shared_mutex> lock(m_storageLock);
        const auto found = m_storage.find(parts[kLinkIdPart]);
        if (found == m_storage.end()) {
            if (parts[kSizePart] == "0") return std::nullopt;  // an incomplete file put there by hand
            QLOG_DEBUG << "PackagesStorage: such package wasnt found. Throwing.";
            throw std::runtime_error("The package " + parts[kLinkIdPart] + " was not found in the package store");
        }
        // A file without its size (a failed job, or a package with no bytes) is never served.
        if (parts[kSizePart] == "0") return std::nullopt;
        // PUBLISHING, DROPPED and REMOVED are refused. Test and count are one step, so a drop that
        // comes later finds IN_USE and answers Busy instead of marking a file that is being sent.
        if (!found->second.beginDownload()) return std::nullopt;
    }
    auto count = std::make_unique<DownloadCount>(*this, parts[kLinkIdPart]);
    // The name part passed the bareName check, so it brings no CR or LF that would split this
    // header line.
    served.head = "Content-Type: application/exe\r\nContent-Disposition: attachment; " +
                  getContentDispositionFileName(toWide(parts[kNamePart] + ".exe"), "setup.exe", userAgent) + "\r\n\r\n";
    return OpenedPackage(std::move(served), std::move(count));
}

// Starts with an empty list, so the answer names only the ids marked during this call.
bool PackageManager::dropPackage(const CGI& request, std::ostream& out) {
    std::vector<std::string> dropped;
    return dropPackage(request, out, dropped);
}

// Returns false without writing an answer when a package is busy. Ids marked before that stay in
// the caller's list, so a further call with the same list can still report them. A folder path
// that is no directory still gets an answer, with the list as it stands.
bool PackageManager::dropPackage(const CGI& request, std::ostream& out, std::vector<std::string>& dropped) {
    ensureScanned(request);
    clearGarbage();
    std::vector<std::string> ids = request.params("TQPKG_LINK_ID");
    ids.erase(std::remove_if(ids.begin(), ids.end(), [](const std::string& id) { return !isLinkId(id); }), ids.end());
    const std::string action = request.param("action");
    const fs::path folder(request.param("PackageFolder"));
    if (!fs::is_directory(folder)) {
        QLOG_TEXT(cctrace::Level::Warning) << "PackageFolder <" << folder.string() << "> is empty.";
    } else {
        const std::string vServerId = request.param("vServerId");
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string fileName = entry.path().filename().string();
            for (const std::string& id : ids) {
                if (fileName.compare(0, id.size() + 1, id + ".") != 0) continue;
                if (partsOfOwnPackage(entry.path(), vServerId).empty()) break;
                // Taken for each matching file, so reading the folder itself does not hold the
                // store's lock.
                boost::shared_lock<boost::shared_mutex> lock(m_storageLock);
                const auto found = m_storage.find(id);
                if (found == m_storage.end()) {
                    QLOG_DEBUG << "PackagesStorage:: package wasn't found in my storage.";
                    continue;
                }
                QLOG_DEBUG << "Checking for drop package " << found->second.path();
                QLOG_DEBUG << "Downloads counter: " << found->second.downloads();
                // With two files under one link id, the first makes the package DROPPED and the
                // second only adds its path, so both are marked for deletion.
                const PackageDesc::DropResult result = found->second.drop(entry.path().string());
                if (result == PackageDesc::DropResult::Busy) return false;
                QLOG_DEBUG << (result == PackageDesc::DropResult::Dropped ? "Package is ready to be dropped."
                                                                          : "Package already ready to be dropped.");
                // Marked on this try or an earlier one (whose file the garbage removal may have taken since).
                if (std::find(dropped.begin(), dropped.end(), id) == dropped.end()) dropped.push_back(id);
                // The ids are all 32 characters long, so no different id can match this file name.
                break;
            }
        }
    }
    out << packageListAnswer(action, "TQPKG_LINK_ID", dropped);
    return true;
}

}  // namespace cgictl
