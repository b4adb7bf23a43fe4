#include "appfolder/ApplicationFolderOwner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "appfolder/FlockHolder.h"
#include "appfolder/MetEntry.h"
#include "appfolder/OtherLockedFolders.h"
#include "appfolder/PrivateFolder.h"
#include "appfolder/StaleStorage.h"
#include "appfolder/TraceablePath.h"
#include "appfolder/TreeRemoval.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failFolder(const char* what, const fs::path& folder, int error) {
    throw fs::filesystem_error(what, folder, std::error_code(error, std::generic_category()));
}

cctool::UniqueFd openFolder(int parentFd, const std::string& name, const fs::path& shown, int flags = 0) {
    cctool::UniqueFd folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    if (!folder) {
        failFolder("can't open the folder", shown, errno);
    }
    return folder;
}

cctool::UniqueFd duplicate(int fd) {
    cctool::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        throw std::system_error(errno, std::generic_category(), "can't duplicate a folder's descriptor");
    }
    return copy;
}

// The way from a locked folder to the folder a setting names: the deepest of its folders that exists, held open, and
// the components below it that are still to be made.
struct FolderWay {
    cctool::UniqueFd reached;
    fs::path shown;                 // the path of `reached`, as failures name it
    std::vector<fs::path> missing;  // from the first component that does not exist yet
};

// The existing part of the way to `folder` (the folder `setting` names), `relative` below the open folder `baseFd`
// (shown as `shownBase`), reached one component at a time, following no link, and changing nothing: a link or an
// entry that is no folder there now was put after the folder rules found none, and is refused naming the setting and
// the kind of the entry the open met (refuseEntryThatIsNoFolder), as is a folder this process's user may not enter.
FolderWay existingWay(int baseFd, const fs::path& relative, const fs::path& shownBase, const char* setting,
                      const fs::path& folder) {
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    FolderWay way{duplicate(baseFd), shownBase, {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const fs::path shown = way.shown / parts[i];
        const MetEntry met = metEntry(way.reached.get(), parts[i].c_str());
        if (!met.place) {
            if (met.error == ENOENT) {
                way.missing.assign(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
                return way;
            }
            // A place is opened with the right to search the folder above alone: that folder is the one shut.
            refuseFolderThatCannotBeOpened(setting, folder, way.shown, met.error);
            failFolder("can't open the folder", shown, met.error);
        }
        refuseEntryThatIsNoFolder(setting, folder, shown, met.status);
        cctool::UniqueFd next = reopened(met, O_RDONLY | O_DIRECTORY);
        if (!next) {
            const int error = errno;
            refuseFolderThatCannotBeOpened(setting, folder, shown, error);
            failFolder("can't open the folder", shown, error);
        }
        way.reached = std::move(next);
        way.shown = shown;
    }
    return way;
}

// The folder at the end of `way`, its missing components made, the last with `lastMode`, the others with the umask's
// mode, following no link.
cctool::UniqueFd madeWay(FolderWay way, mode_t lastMode) {
    for (std::size_t i = 0; i < way.missing.size(); ++i) {
        const fs::path& part = way.missing[i];
        way.shown /= part;
        if (::mkdirat(way.reached.get(), part.c_str(), i + 1 == way.missing.size() ? lastMode : 0777) != 0 &&
            errno != EEXIST) {
            failFolder("can't make the folder", way.shown, errno);
        }
        way.reached = openFolder(way.reached.get(), part.string(), way.shown, O_NOFOLLOW);
    }
    return std::move(way.reached);
}

// The existing part of the way to the storage's parent, from the locked application folder through the components
// of the resolved SessionFolder below it (which the folder rules keep strictly inside), so that it lies in the
// folder locked.
FolderWay storageParentWay(int applicationFd, const DataFolders& folders) {
    const FolderPaths& resolved = folders.resolved;
    if (!liesStrictlyInside(resolved.sessions, resolved.application)) {
        throw fs::filesystem_error("the session storage does not lie inside the application folder", folders.sessions,
                                   folders.application, std::make_error_code(std::errc::invalid_argument));
    }
    return existingWay(applicationFd, resolved.sessions.parent_path().lexically_relative(resolved.application),
                       folders.application, "SessionFolder", folders.sessions);
}

// The existing part of the way to a package folder inside the application folder, as the storage's; none for one
// elsewhere.
std::optional<FolderWay> packageFolderWay(int applicationFd, const DataFolders& folders) {
    const FolderPaths& resolved = folders.resolved;
    if (!liesStrictlyInside(resolved.packages, resolved.application)) {
        return std::nullopt;
    }
    return existingWay(applicationFd, resolved.packages.lexically_relative(resolved.application), folders.application,
                       "PublishedPackageFolder", folders.packages);
}

// A package folder outside the application folder is the administrator's: its mode is theirs (a shared one may be
// meant), and one made is private. Returns it, open; `made` names the topmost folder this start made on the way
// (empty: none).
cctool::UniqueFd madePackageFolderElsewhere(const fs::path& folder, fs::path& made) {
    made = makeMissingFolderPrivate(folder);
    return openFolder(AT_FDCWD, folder.string(), folder);
}

// What a refusal of the start says once it has made `made` on the way to its package folder: an empty folder left
// costs nothing, while one removed that another quillon has started to use since would cost its packages.
std::runtime_error refusalLeaving(const std::runtime_error& refusal, const fs::path& made) {
    static const std::string kUnchanged = "; nothing was changed";
    std::string text = refusal.what();
    if (text.size() >= kUnchanged.size() &&
        text.compare(text.size() - kUnchanged.size(), std::string::npos, kUnchanged) == 0) {
        text.erase(text.size() - kUnchanged.size());
    }
    return std::runtime_error(text + "; nothing was changed but " + made.string() +
                              ", which this start made on the way to its package folder and leaves in place, as "
                              "another quillon may use it by now");
}

// The package folder, held shared for the process's life as every quillon holds the one it uses, so that another
// quillon's start and removals leave it where it is (OtherLockedFolders.h, TreeRemoval.h); quillons that share it
// all hold it. None when it is the application folder, which the lock holds already. Raises std::runtime_error,
// naming the holder, when another process holds it alone (it is that quillon's application folder).
cctool::UniqueFd heldPackageFolder(int applicationFd, cctool::UniqueFd packages, const DataFolders& folders) {
    struct stat held {};
    struct stat application {};
    if (::fstat(packages.get(), &held) == 0 && ::fstat(applicationFd, &application) == 0 &&
        held.st_dev == application.st_dev && held.st_ino == application.st_ino) {
        return {};
    }
    if (const std::optional<pid_t> holder = takeFolderHold(
            packages.get(), FolderHold::Shared, "can't hold the package folder " + folders.packages.string())) {
        throw std::runtime_error("PublishedPackageFolder " + folders.packages.string() + " is a folder that " +
                                 folderHolderName(*holder) +
                                 " holds locked, as a running quillon holds its application folder: the packages "
                                 "would go with that quillon's sessions; nothing was changed");
    }
    return packages;
}

// The identity of the open folder `fd`, which stays the same for the folder's life.
FolderIdentity identityOf(int fd, const fs::path& shown) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
        failFolder("can't look at the folder", shown, errno);
    }
    return {held.st_dev, held.st_ino};
}

bool isFolder(const struct stat& named, const FolderIdentity& folder) {
    return named.st_dev == folder.device && named.st_ino == folder.inode;
}

// Whether `path` names `folder`: Moved when nothing is there any more (ENOENT, ENOTDIR) or another entry is;
// Unknown when the look itself failed otherwise (ESTALE, EIO, EACCES), which may pass. `reason` says why not Named.
ApplicationFolderOwner::FolderLook lookAt(const fs::path& path, const FolderIdentity& folder, bool followLink,
                                          std::string& reason) {
    struct stat named {};
    if ((followLink ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0) {
        const int error = errno;
        reason = std::generic_category().message(error);
        return error == ENOENT || error == ENOTDIR ? ApplicationFolderOwner::FolderLook::Moved
                                                   : ApplicationFolderOwner::FolderLook::Unknown;
    }
    if (!isFolder(named, folder)) {
        reason = "it names another entry";
        return ApplicationFolderOwner::FolderLook::Moved;
    }
    return ApplicationFolderOwner::FolderLook::Named;
}

}  // namespace

ApplicationFolderOwner::ApplicationFolderOwner(const ISessionOptions& options,
                                               std::chrono::milliseconds exitRemovalBudget, FolderWatch watch)
    : ApplicationFolderOwner(checkedDataFolders(options), exitRemovalBudget, watch) {}

ApplicationFolderOwner::ApplicationFolderOwner(DataFolders checked, std::chrono::milliseconds exitRemovalBudget,
                                               FolderWatch watch)
    : folders_(std::move(checked)),
      lock_(lockedApplicationFolder()),
      exitRemovalBudget_(exitRemovalBudget),
      journal_(watch.journal != nullptr ? *watch.journal : StorageFailureJournal::process()) {
    QLOG_DEBUG << "this process holds the lock on the application folder " << folders_.application.string();
    // Both ways are opened before the first change, so that a component switched since the check on the locked
    // folder is refused having changed nothing.
    std::optional<FolderWay> packageWay = packageFolderWay(lock_.folderFd(), folders_);
    FolderWay storageWay = storageParentWay(lock_.folderFd(), folders_);
    const bool packagesInside = packageWay.has_value();
    if (packagesInside) {
        // Inside the folder locked, whose hold shows it to every start whose folders would hold it.
        packageFolder_ = heldPackageFolder(lock_.folderFd(), madeWay(std::move(*packageWay), 0700), folders_);
    }
    // Only now that it holds its package folder: a look by a second instance sharing that waits for this
    // (OtherLockedFolders.h).
    lock_.endStart();
    makeOpenFolderPrivate(lock_.folderFd(), "can't make the application folder private", folders_.application);
    if (packagesInside) {
        makeOpenFolderPrivate(packageFolder_.get(), "can't make the package folder private", folders_.packages);
    }
    parent_ = madeWay(std::move(storageWay), 0777);
    storageName_ = folders_.resolved.sessions.filename().string();
    try {
        moveStorageAside(parent_.get(), storageName_, folders_.sessions);
    } catch (const fs::filesystem_error& e) {
        // A mount point cannot be renamed; its contents are what is stale.
        if (e.code() != std::errc::device_or_resource_busy) {
            throw;
        }
        mountPoint_ = true;
    }
    if (!mountPoint_) {
        makePrivateFolderOnce(parent_.get(), storageName_, folders_.sessions);
    }
    storage_ = openFolder(parent_.get(), storageName_, folders_.sessions, O_NOFOLLOW);
    // Only where it differs: a storage already private on a read-only disk starts.
    makeOpenFolderPrivate(storage_.get(), "can't make the session storage private", folders_.sessions);
    applicationIdentity_ = identityOf(lock_.folderFd(), folders_.application);
    storageIdentity_ = identityOf(storage_.get(), folders_.sessions);
    if (mountPoint_) {
        // Names only: the start does not grow with what was left. A new session's id never takes one of them.
        leftovers_ = std::make_shared<const std::vector<std::string>>(storageEntries());
    }
    watch_ = std::make_unique<cctool::threading::PeriodicCheck>(watch.interval, [this] { pathsNameItsFolders(); });
}

// The lock on the application folder, taken once no other process's locked folder nests with the folders, and
// kept only when the folder it holds passes the folder rules and nests with none either: a link at the folder's
// path may have been switched since the rules looked, and a quillon whose folders nest with these may have taken
// its holds since the first look, so the others' locks are looked at anew. Of two such starts at the same moment,
// each shows its holds (the lock, and a package folder outside the application folder, made when missing) before
// that second look, so at least one of them sees the other's. The lock shows a start under way until the package
// folder is held too (see the constructor); no look after these judges anything.
ApplicationFolderLock ApplicationFolderOwner::lockedApplicationFolder() {
    const OtherLockedFolders first(folders_);
    refuseNestedFolders(first, folders_);
    return ApplicationFolderLock(
        folders_.application,
        [this, &first](int folderFd) {
            checkLockedFolders(folderFd, folders_);
            fs::path made;
            try {
                if (!liesStrictlyInside(folders_.resolved.packages, folders_.resolved.application)) {
                    packageFolder_ =
                        heldPackageFolder(folderFd, madePackageFolderElsewhere(folders_.packages, made), folders_);
                    if (packageFolder_) {
                        packagesAbove_ = markFoldersAbove(packageFolder_.get());
                    }
                }
                const OtherLockedFolders others(folders_, folderFd, packageFolder_ ? packageFolder_.get() : -1, &first);
                refuseNestedFolders(others, folders_);
                refuseNestedLockedFolder(others, folders_, folderFd);
            } catch (const std::system_error&) {
                throw;  // a failure, no refusal: its kind stays
            } catch (const std::runtime_error& refusal) {
                if (made.empty()) {
                    throw;
                }
                throw refusalLeaving(refusal, made);
            }
        },
        FolderHold::AloneStarting);
}

ApplicationFolderOwner::~ApplicationFolderOwner() {
    watch_.reset();
    try {
        removeStorage();
    } catch (const std::exception& e) {
        try {
            QLOG_WARNING << "the session's data folder stays where it is for the next start: " << e.what();
        } catch (...) {
        }
    } catch (...) {
        // The trace failed too: nothing is left to report through.
    }
}

void ApplicationFolderOwner::removeStorage() {
    const fs::path& storage = folders_.sessions;
    QLOG_DEBUG << "delete session's data folder: " << storage.string();
    const auto deadline = std::chrono::steady_clock::now() + exitRemovalBudget_;
    const auto stopRequested = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
    // Through the descriptor held: what the storage's name names meanwhile is not touched.
    TreeRemoval removal = removeContents(stopRequested);
    if (removal.removed()) {
        // A storage renamed within its parent stays where it went, emptied: its name is another entry's now.
        if (!mountPoint_ && holdsItsName()) {
            removeEmptiedStorage(removal);
        }
        if (removal.removed()) {
            return;
        }
    }
    // Running out of time is the designed path of a stop with many sessions, no fault.
    if (removal.stopped) {
        QLOG_INFO << "the session's data folder " << storage.string() << " was not removed within "
                  << exitRemovalBudget_.count() << " ms";
    }
    if (!removal.firstFailure.empty()) {
        QLOG_WARNING << "can't remove " << traceablePath(removal.firstFailedEntry.string())
                     << " from the session's data folder: " << removal.firstFailure;
    }
    if (mountPoint_) {
        QLOG_INFO << "what is left of the session's data folder " << storage.string()
                  << " stays there and goes at the next start";
        return;
    }
    if (removal.heldByOthers != 0) {
        QLOG_INFO << "what is left of the session's data folder " << storage.string()
                  << " stays there: another process holds it or a folder in it locked";
        return;
    }
    // Not inside the log statement: that is not evaluated when the trace is off.
    const std::string aside = moveFolderAsideWhileNamed(parent_.get(), storageName_, storage, storageIdentity_.device,
                                                        storageIdentity_.inode);
    if (aside.empty()) {
        QLOG_INFO << "what is left of the session's data folder " << storage.string() << " stays where it was moved";
        return;
    }
    QLOG_INFO << "what is left of the session's data folder goes at the next start, from "
              << (storage.parent_path() / aside).string();
}

bool ApplicationFolderOwner::holdsItsName() const {
    return entryIsFolder(parent_.get(), storageName_, storageIdentity_.device, storageIdentity_.inode);
}

void ApplicationFolderOwner::removeEmptiedStorage(TreeRemoval& removal) const {
    // By name, right after the look: an entry put at the name in between goes only when it is an empty folder.
    if (::unlinkat(parent_.get(), storageName_.c_str(), AT_REMOVEDIR) == 0) {
        return;
    }
    const int error = errno;
    if (error == ENOENT) {
        return;
    }
    ++removal.left;
    removal.firstFailedEntry = folders_.sessions;
    removal.firstFailure = std::generic_category().message(error);
}

std::set<std::string> ApplicationFolderOwner::sparedEntries() const {
    // A disk's own folder, where its checker puts what it finds: no session's, and root's alone.
    return mountPoint_ ? std::set<std::string>{"lost+found"} : std::set<std::string>{};
}

std::vector<std::string> ApplicationFolderOwner::storageEntries() const {
    std::vector<std::string> names = entryNames(storage_.get(), folders_.sessions);
    const std::set<std::string> spared = sparedEntries();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&spared](const std::string& name) { return spared.count(name) != 0; }),
                names.end());
    return names;
}

TreeRemoval ApplicationFolderOwner::removeContents(const std::function<bool()>& stopRequested) const {
    return removeContentsUntil(storage_.get(), folders_.sessions, sparedEntries(), stopRequested);
}

StaleStorage ApplicationFolderOwner::staleStorage() const {
    StaleStorage stale;
    stale.parent = duplicate(parent_.get());
    stale.parentShown = folders_.sessions.parent_path();
    stale.storageName = storageName_;
    stale.storage = duplicate(storage_.get());
    stale.leftovers = leftovers_;
    return stale;
}

bool ApplicationFolderOwner::makeSessionFolder(const std::string& sid) const {
    const fs::path folder = folders_.sessions / sid;
    if (sid.empty() || sid.find('/') != std::string::npos || sid == "." || sid == "..") {
        throw SessionFolderError(folder, "a session's folder is named by its session id only");
    }
    // Latched: a folder moved back is no reason to trust the paths again.
    const FolderLook look = moved_.load() ? FolderLook::Moved : pathsNameItsFolders();
    if (look == FolderLook::Moved) {
        throw SessionFolderError(folder, "the folder this process locked was moved from its path; restart quillon");
    }
    if (look == FolderLook::Unknown) {
        throw SessionFolderError(folder,
                                 "can't tell whether the folder this process locked is still at its path; "
                                 "quillon looks again at the next login");
    }
    try {
        return makePrivateFolderOnce(storage_.get(), sid, folder);
    } catch (const fs::filesystem_error& e) {
        throw SessionFolderError(folder, e.code().message());
    }
}

ApplicationFolderOwner::FolderLook ApplicationFolderOwner::pathsNameItsFolders() const {
    std::string reason;
    const fs::path* path = &folders_.application;
    FolderLook look = lookAt(folders_.application, applicationIdentity_, true, reason);
    if (look == FolderLook::Named) {
        path = &folders_.sessions;
        look = lookAt(folders_.sessions, storageIdentity_, false, reason);
    }
    switch (look) {
        case FolderLook::Named:
            lookFailing_.store(false);
            break;
        case FolderLook::Moved:
            moved_.store(true);
            journal_.report(StorageFailure::FolderMoved, "the folder this process locked is no longer at",
                            path->string(), reason + "; quillon makes no new session until it is restarted");
            break;
        case FolderLook::Unknown:
            // A look that fails otherwise may pass (a network disk's server restarting, a mode changed back): said once
            // while it lasts, and looked at again the next time.
            if (!lookFailing_.exchange(true)) {
                journal_.report(StorageFailure::LookFailed,
                                "can't tell whether the folder this process locked is still at", path->string(),
                                reason +
                                    "; quillon looks again at each login and once a minute, and makes no new "
                                    "session while the look fails");
            }
            break;
    }
    return look;
}

}  // namespace cgictl
