#include "appfolder/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "appfolder/FlockHolder.h"
#include "appfolder/MountId.h"
#include "appfolder/TraceablePath.h"
#include "cctool/UniqueFd.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;
using cctool::UniqueFd;

constexpr std::size_t kNamesPerRead = 1024;

constexpr const char* kOtherMount = "it lies on another mount or file system";

std::string lockedByAnother(pid_t holder) {
    return "another process holds it locked (" +
           (holder != 0 ? "pid " + std::to_string(holder)
                        : std::string("not visible from here: another pid namespace")) +
           ")";
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct FolderEntry {
    std::string name;
    bool folder;  // as the listing says; the removal finds out when it was wrong
};

// One folder on the way down. Only the deepest one holds a descriptor. Its path is built only for a failure's
// report: a path object per entry would cost as much as the depth.
struct FolderOnPath {
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<FolderEntry> entries;  // the names read last, and how far they were taken
    std::size_t next = 0;
    bool listedToTheEnd = false;  // the last read reached the folder's end
    bool unreadable = false;      // its listing failed (reported already)
    std::set<std::string> kept;   // entries that stayed: passed over by the later reads
};

class TreeWalk {
public:
    explicit TreeWalk(const std::function<bool()>& stopRequested) : stopRequested_(stopRequested) {}

    // The tree at `entry`, on the top entry's own mount.
    TreeRemoval tree(const fs::path& entry) {
        top_ = entry.has_filename() ? entry : entry.parent_path();
        UniqueFd parent(
            ::open(top_.has_parent_path() ? top_.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent) {
            const int error = errno;
            if (error != ENOENT) {
                failed(top_.string(), error);
            }
            return result_;
        }
        topParent_ = std::move(parent);
        removeTop(top_.filename().string(), top_);
        return result_;
    }

    // The entry `name` of the open folder `folderFd`, on that folder's mount.
    TreeRemoval entry(int folderFd, const std::string& name, const fs::path& shown) {
        if (holdFolder(folderFd, shown.parent_path())) {
            removeTop(name, shown);
        }
        return result_;
    }

    // The entries `names` of the open folder `folderFd`, on its mount.
    TreeRemoval entries(int folderFd, const std::vector<std::string>& names, const fs::path& shownFolder) {
        if (!holdFolder(folderFd, shownFolder)) {
            return result_;
        }
        for (const std::string& name : names) {
            if (!removeTop(name, shownFolder / name)) {
                break;
            }
        }
        return result_;
    }

    // Everything in the open folder `folderFd` but `spared`, on its mount; the folder stays.
    TreeRemoval contents(int folderFd, const fs::path& shown, const std::set<std::string>& spared) {
        top_ = shown;
        contentsOnly_ = true;
        if (stopped()) {
            return result_;
        }
        FolderOnPath folder;
        struct stat identity {};
        folder.fd.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        if (!folder.fd || ::fstat(folder.fd.get(), &identity) != 0) {
            const int error = errno;
            failed(top_.string(), error);
            return result_;
        }
        stayOn(identity.st_dev, mountIdOf(folder.fd.get()));
        if (const std::optional<pid_t> holder = folderHolderOf(folder.fd.get(), FolderHolders::Others)) {
            passOver(top_.string(), lockedByAnother(*holder));
            ++result_.heldByOthers;
            return result_;
        }
        folder.device = identity.st_dev;
        folder.inode = identity.st_ino;
        folder.kept = spared;
        path_.push_back(std::move(folder));
        walk();
        return result_;
    }

private:
    // Takes a descriptor of its own of the folder whose entries are removed, and stays on its mount.
    bool holdFolder(int folderFd, const fs::path& shown) {
        topParent_.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        struct stat identity {};
        if (!topParent_ || ::fstat(topParent_.get(), &identity) != 0) {
            const int error = errno;
            failed(shown.string(), error);
            return false;
        }
        stayOn(identity.st_dev, mountIdOf(topParent_.get()));
        return true;
    }

    // Removes the entry `name` of topParent_, shown as `shown`; false once the stop came.
    bool removeTop(const std::string& name, const fs::path& shown) {
        top_ = shown;
        if (stopped()) {
            return false;
        }
        if (enterFolder(topParent_.get(), name)) {
            walk();
        }
        return !result_.stopped;
    }

    bool stopped() {
        if (stopRequested_()) {
            result_.stopped = true;
        }
        return result_.stopped;
    }

    void walk() {
        while (!path_.empty()) {
            FolderOnPath& folder = path_.back();
            if (folder.next == folder.entries.size() && !readEntries(folder)) {
                if (!leaveFolder()) {
                    return;
                }
                continue;
            }
            if (stopped()) {
                return;
            }
            const FolderEntry entry = std::move(folder.entries[folder.next++]);
            if (entry.folder) {
                enterAndLeaveBehind(entry.name);
                continue;
            }
            if (::unlinkat(folder.fd.get(), entry.name.c_str(), 0) == 0) {
                continue;
            }
            const int error = errno;
            if (error == EISDIR) {
                enterAndLeaveBehind(entry.name);
            } else if (error != ENOENT) {
                failed(pathOf(entry.name), error);
                folder.kept.insert(entry.name);
            }
        }
    }

    // Goes down into the folder `name` of `parentFd` (true); anything else of that name is removed instead.
    bool enterFolder(int parentFd, const std::string& name) {
        UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            const int error = errno;
            if (error == ENOTDIR || error == ELOOP) {
                removeNonFolder(parentFd, name);
            } else if (error != ENOENT) {
                failed(pathOf(name), error);
            }
            return false;
        }
        struct stat identity {};
        if (::fstat(fd.get(), &identity) != 0) {
            const int error = errno;
            failed(pathOf(name), error);
            return false;
        }
        if (!onItsMount(fd.get(), identity)) {
            passOver(pathOf(name), kOtherMount);
            return false;
        }
        if (const std::optional<pid_t> holder = folderHolderOf(fd.get(), FolderHolders::Others)) {
            passOver(pathOf(name), lockedByAnother(*holder));
            ++result_.heldByOthers;
            return false;
        }
        FolderOnPath folder;
        folder.fd = std::move(fd);
        folder.device = identity.st_dev;
        folder.inode = identity.st_ino;
        folder.name = name;
        path_.push_back(std::move(folder));
        return true;
    }

    // Whether the open folder lies on the mount the walk stays on; the first folder looked at sets it when none did.
    // What is mounted inside the tree (a disk, a tmpfs, a bind mount of a folder outside it) is no part of what is
    // removed, and neither is an entry that is itself a mount point, unless the walk began on it.
    bool onItsMount(int fd, const struct stat& identity) {
        const std::optional<std::uint64_t> mount = mountIdOf(fd);
        if (!homeSet_) {
            stayOn(identity.st_dev, mount);
            return true;
        }
        return identity.st_dev == homeDevice_ && (!mount || !homeMount_ || *mount == *homeMount_);
    }

    void stayOn(dev_t device, std::optional<std::uint64_t> mount) {
        homeSet_ = true;
        homeDevice_ = device;
        homeMount_ = mount;
    }

    void removeNonFolder(int parentFd, const std::string& name) {
        if (::unlinkat(parentFd, name.c_str(), 0) == 0) {
            return;
        }
        const int error = errno;
        if (error != ENOENT) {
            failed(pathOf(name), error);
        }
    }

    // Goes down into the entry of the deepest folder; that folder gives up its descriptor.
    void enterAndLeaveBehind(const std::string& name) {
        const std::uint64_t before = result_.left;
        if (enterFolder(path_.back().fd.get(), name)) {
            path_[path_.size() - 2].fd.reset();
        } else if (result_.left != before) {
            path_.back().kept.insert(name);
        }
    }

    // Reads the folder's next names from its start, passing over the kept ones. False when none is left.
    bool readEntries(FolderOnPath& folder) {
        folder.entries.clear();
        folder.next = 0;
        if (folder.listedToTheEnd || folder.unreadable) {
            return false;
        }
        // A descriptor of its own, so that each read starts at the folder's start.
        UniqueFd listing(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::unique_ptr<DIR, DirCloser> dir(listing ? ::fdopendir(listing.get()) : nullptr);
        if (!dir) {
            return unreadable(folder, errno);
        }
        listing.release();  // the listing closes it
        while (folder.entries.size() < kNamesPerRead) {
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0) {
                    return unreadable(folder, errno);
                }
                folder.listedToTheEnd = true;
                break;
            }
            const std::string name = item->d_name;
            if (name != "." && name != ".." && folder.kept.count(name) == 0) {
                folder.entries.push_back({name, item->d_type == DT_DIR});
            }
        }
        return !folder.entries.empty();
    }

    // The folder stays; leaveFolder counts it.
    bool unreadable(FolderOnPath& folder, int error) {
        note(pathOf(), std::strerror(error));
        folder.unreadable = true;
        folder.entries.clear();
        return false;
    }

    // Removes the emptied deepest folder and goes back up to its parent through "..". False when the walk ends:
    // it was the top one, or the way up is not the way it came.
    bool leaveFolder() {
        FolderOnPath& folder = path_.back();
        const bool stays = folder.unreadable || !folder.kept.empty() || !folder.listedToTheEnd;
        if (path_.size() == 1) {
            const std::string name = std::move(folder.name);
            path_.clear();
            if (contentsOnly_) {
                return false;
            }
            if (stays) {
                ++result_.left;
            } else {
                removeEmptiedFolder(topParent_.get(), name);
            }
            return false;
        }
        const FolderOnPath& parent = path_[path_.size() - 2];
        UniqueFd up(::openat(folder.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat identity {};
        if (!up || ::fstat(up.get(), &identity) != 0 || identity.st_dev != parent.device ||
            identity.st_ino != parent.inode) {
            // The way up leads elsewhere: every folder on the way down stays (the one emptied is not counted).
            note(pathOf(), "the folder was moved away during the removal");
            result_.left += path_.size() - (contentsOnly_ ? 1 : 0);
            path_.clear();
            return false;
        }
        if (stays) {
            ++result_.left;
        }
        const std::string name = std::move(folder.name);
        path_.pop_back();
        FolderOnPath& back = path_.back();
        back.fd = std::move(up);
        if (stays || !removeEmptiedFolder(back.fd.get(), name)) {
            back.kept.insert(name);
        }
        return true;
    }

    // Removes the folder `name` of `parentFd`, the deepest folder on path_ (or the top's parent when path_ is
    // empty); whether it went (or was gone already).
    bool removeEmptiedFolder(int parentFd, const std::string& name) {
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) {
            return true;
        }
        const int error = errno;
        if (error == ENOENT) {
            return true;
        }
        failed(pathOf(name), error);
        return false;
    }

    // The path of the deepest folder on path_ (the top's parent when there is none), or of its entry `name`.
    std::string pathOf(const std::string& name = {}) const {
        std::string path;
        if (path_.empty()) {
            path = top_.has_parent_path() ? top_.parent_path().string() : std::string(".");
        } else {
            path = top_.string();
            for (std::size_t level = 1; level < path_.size(); ++level) {
                path += '/' + path_[level].name;
            }
        }
        return name.empty() ? path : path + '/' + name;
    }

    // A folder neither entered nor removed.
    void passOver(const std::string& path, const std::string& reason) {
        ++result_.left;
        note(path, reason);
    }

    // An entry that stays because its removal failed.
    void failed(const std::string& path, int error) {
        ++result_.left;
        note(path, std::strerror(error));
    }

    void note(const std::string& path, const std::string& reason) {
        if (result_.firstFailure.empty()) {
            result_.firstFailedEntry = path;
            result_.firstFailure = reason;
        }
        QLOG_DEBUG << "can't remove " << traceablePath(path) << ": " << reason;
    }

    const std::function<bool()>& stopRequested_;
    fs::path top_;        // the entry to remove (the folder emptied, for contents())
    UniqueFd topParent_;  // the folder that holds it
    bool contentsOnly_ = false;
    // The mount the walk stays on: it enters no folder elsewhere.
    bool homeSet_ = false;
    dev_t homeDevice_ = 0;
    std::optional<std::uint64_t> homeMount_;
    std::vector<FolderOnPath> path_;
    TreeRemoval result_;
};

}  // namespace

TreeRemoval removeTreeUntil(const fs::path& entry, const std::function<bool()>& stopRequested) {
    return TreeWalk(stopRequested).tree(entry);
}

TreeRemoval removeTreeUntil(int parentFd, const std::string& name, const fs::path& shown,
                            const std::function<bool()>& stopRequested) {
    return TreeWalk(stopRequested).entry(parentFd, name, shown);
}

TreeRemoval removeEntriesUntil(int folderFd, const std::vector<std::string>& names, const fs::path& shownFolder,
                               const std::function<bool()>& stopRequested) {
    return TreeWalk(stopRequested).entries(folderFd, names, shownFolder);
}

TreeRemoval removeContentsUntil(int folderFd, const fs::path& shown, const std::set<std::string>& spared,
                                const std::function<bool()>& stopRequested) {
    return TreeWalk(stopRequested).contents(folderFd, shown, spared);
}

}  // namespace cgictl
