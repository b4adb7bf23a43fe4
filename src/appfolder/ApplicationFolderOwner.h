#pragma once
// The one process that owns the application folder: it alone makes the data folders, renews the session storage
// and removes it at exit. After the lock it acts through descriptors of the folders it locked and made, never
// through their paths, so that a folder moved under it (and a second owner at the path) is never touched.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appfolder/ApplicationFolderLock.h"
#include "appfolder/DataFolders.h"
#include "appfolder/SessionFolders.h"
#include "appfolder/StaleStorageRemoval.h"
#include "appfolder/StorageFailureJournal.h"
#include "appfolder/TreeRemoval.h"
#include "cctool/UniqueFd.h"
#include "cctool/threading/PeriodicCheck.h"
#include "frame/OptionInterfaces.h"

namespace cgictl {

// A folder as the kernel knows it, whatever its path: its device and inode.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// How the owner watches that its paths still name the folders it holds.
struct FolderWatch {
    // Once a minute, as a database server looks at its pid file.
    std::chrono::milliseconds interval{std::chrono::minutes(1)};
    // Where it says a folder moved; null: the process's journal.
    StorageFailureJournal* journal = nullptr;
};

// Owned by main from before the first folder is made to after the last object that uses the session storage is
// gone. The session folders (ISessionFolders) are made from any thread; the rest is not thread-safe. One per
// process.
class ApplicationFolderOwner final : public ISessionFolders {
public:
    // How long the stop may spend removing the session storage before it moves the rest aside. The front answers
    // 503 from the stop until the next start listens, so the stop must not grow with the sessions: a folder's
    // removal costs 0.15 to 0.5 ms on a busy ext4 disk, so 250 ms still removes the few hundred sessions of a
    // small service whole, and leaves more to the next start's removal in the background, after one rename.
    static constexpr std::chrono::milliseconds kExitRemovalBudget{250};

    // Checks the folder options (DataFolders.h: raises having made nothing); refuses (std::runtime_error, having made
    // nothing) folders that nest with a folder another process holds locked, as another running quillon holds its
    // application folder (OtherLockedFolders.h); takes the lock on the application folder (ApplicationFolderLock.h:
    // raises when another process holds it, having changed nothing) and checks the folder rules again on the folder it
    // holds, through its descriptor (checkLockedFolders: raises with the rules' messages, having changed nothing), as a
    // link at the path may have been switched since. A package folder outside the application folder is then made
    // when it is missing (as its path leads) and held shared for the object's life, as quillons that share it all do,
    // so that no other quillon's start or removal moves or removes it (raises std::runtime_error naming the holder when
    // another process holds it alone: it is another quillon's application folder); then the others' locks are looked
    // at anew, as a quillon whose folders nest with these may have taken its holds since the first look. A refusal
    // after this start made folders on the way to that package folder leaves them, as another quillon may use them by
    // now, and says so (no refusal removes anything). Then a package folder inside the application folder is made when
    // it is missing (relative to the locked folder, following no link) and held the same way. The lock shows a start
    // under way until the package folder is held (FlockHolder.h): another start's look waits for that before it judges
    // a package folder in this one's application folder; no look comes after it. Each hold marks the folders above it
    // (FlockHolder.h: markFoldersAbove) before the second look, so that a start whose folders hold these sees them
    // from any pid namespace. Then makes the application folder private (0700), and the package folder too when it
    // lies inside it (an existing one elsewhere keeps its mode; a missing one is made private), makes the
    // session storage's missing parents, moves the session storage an earlier process left aside (StaleStorage.h) and
    // makes a fresh private one. A mode is changed only where it differs, so folders already private on a read-only
    // disk pass. A storage that is a mount point cannot be moved: it is kept, made private, and what it holds now (but
    // the disk's own "lost+found") is left to StaleStorageRemoval (staleStorage()). Before the first change it opens
    // the existing folders on the way to the storage and to a package folder inside the application folder, following
    // no link: one that is no folder now (switched since the check on the locked folder; named by the kind its open
    // met) or that its user may not enter is refused (std::runtime_error naming the setting, DataFolders.h:
    // refuseEntryThatIsNoFolder, refuseFolderThatCannotBeOpened), having changed nothing. Raises
    // std::filesystem::filesystem_error when a folder cannot be made or opened otherwise or the storage cannot be moved
    // aside. Then checks every `watch.interval` that the paths still name the folders it holds (see makeSessionFolder).
    explicit ApplicationFolderOwner(const ISessionOptions& options,
                                    std::chrono::milliseconds exitRemovalBudget = kExitRemovalBudget,
                                    FolderWatch watch = {});
    // The same, on folders checkedDataFolders (or settleDataFolders) has passed already.
    explicit ApplicationFolderOwner(DataFolders checked,
                                    std::chrono::milliseconds exitRemovalBudget = kExitRemovalBudget,
                                    FolderWatch watch = {});
    // Stops the watch, removes the contents of this process's session storage through the descriptor it holds for
    // at most the exit removal budget, then removes the emptied folder, or moves whatever is left (time ran out, or
    // entries could not be removed) aside in one rename for the next start's removal, and releases the lock. The
    // storage's name is removed or renamed only while it names the storage held (looked at right before, no link
    // followed): on a mount point, or when the name now names another entry (the storage was renamed under it), only
    // the contents are removed, what is left stays where the storage is, and what has the name is not touched. The
    // removal enters no mount inside the storage and no folder another process holds locked (TreeRemoval.h); a
    // storage that holds such a folder stays at its name with what is left, so that another quillon's folder is
    // neither removed nor moved. Never throws; failures are traced. The published packages stay.
    ~ApplicationFolderOwner();
    ApplicationFolderOwner(const ApplicationFolderOwner&) = delete;
    ApplicationFolderOwner& operator=(const ApplicationFolderOwner&) = delete;

    // The session storage: SessionFolder, normalised, without a trailing separator. Every session's own folder
    // lies directly in it.
    const std::filesystem::path& sessionStorage() const { return folders_.sessions; }
    // The application folder it locked: ApplicationFolder, normalised, without a trailing separator.
    const std::filesystem::path& applicationFolder() const { return folders_.application; }
    // The folder it locked, open for the object's life, whatever its path names now. Not to be closed.
    int applicationFolderFd() const { return lock_.folderFd(); }

    // What earlier processes left, for StaleStorageRemoval, with descriptors of its own.
    StaleStorage staleStorage() const;

    // Makes the session's folder in the storage this object made, with one mkdir. Refused (SessionFolderError)
    // once the application folder's path or the storage's no longer names the folder this object holds (a folder
    // moved, replaced or removed under the running process): it says so in the journal (FolderMoved) and from
    // then on makes no session folder at all, whatever the paths name later, until a restart. Refused too, for
    // this call only, while the look at the paths fails otherwise (EIO, ESTALE, EACCES): the journal says so once
    // (LookFailed) until a look succeeds again. Thread-safe.
    bool makeSessionFolder(const std::string& sid) const override;
    bool removedWithStorage() const override { return true; }

    // What a look at whether a path still names the folder held found.
    enum class FolderLook {
        Named,   // it does
        Moved,   // nothing is there any more (ENOENT, ENOTDIR), or another entry is
        Unknown  // the look failed otherwise (ESTALE, EIO, EACCES): it may pass
    };

private:
    // Whether both paths still name the folders held. Moved latches and says so in the journal (FolderMoved);
    // Unknown says so once while it lasts (LookFailed) and latches nothing. Thread-safe.
    FolderLook pathsNameItsFolders() const;
    void removeStorage();
    // Whether the storage's name in its parent still names the storage this object made.
    bool holdsItsName() const;
    // Removes the emptied storage's name while it names the storage; a failure is added to `removal`.
    void removeEmptiedStorage(TreeRemoval& removal) const;
    // What no removal takes from the storage: a mount point's "lost+found".
    std::set<std::string> sparedEntries() const;
    // What the storage holds now, but the spared entries.
    std::vector<std::string> storageEntries() const;
    // Removes what the storage holds, through its descriptor, the folder itself and the spared entries kept.
    TreeRemoval removeContents(const std::function<bool()>& stopRequested) const;

    // The lock, taken once the others' looks pass; a package folder outside the application folder is held by then.
    ApplicationFolderLock lockedApplicationFolder();

    DataFolders folders_;
    // Before the lock, which holds one outside the application folder once made.
    cctool::UniqueFd packageFolder_;  // holds the package folder shared (none: it is the application folder)
    std::vector<cctool::UniqueFd> packagesAbove_;  // show that a folder below them is held (FlockHolder.h)
    ApplicationFolderLock lock_;
    std::chrono::milliseconds exitRemovalBudget_;
    StorageFailureJournal& journal_;
    cctool::UniqueFd parent_;   // the storage's parent
    std::string storageName_;   // the storage's name in it
    cctool::UniqueFd storage_;  // the storage this object made (or kept, on a mount point)
    // What the paths must still name; fixed at the start, so each look costs one stat of the path.
    FolderIdentity applicationIdentity_;
    FolderIdentity storageIdentity_;
    bool mountPoint_ = false;
    std::shared_ptr<const std::vector<std::string>> leftovers_;
    // Set once a path was found naming another folder; what the process holds is unchanged.
    mutable std::atomic<bool> moved_{false};
    // Set while the looks fail otherwise, so that the journal says so once.
    mutable std::atomic<bool> lookFailing_{false};
    std::unique_ptr<cctool::threading::PeriodicCheck> watch_;  // last: it calls pathsNameItsFolders
};

}  // namespace cgictl
