#include "appfolder/OtherLockedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "cctool/UniqueFd.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// Deeper than any path can go (PATH_MAX holds at most 2,048 components): a walk up never loops, this only bounds it.
constexpr int kMaxDepth = 4096;

std::string procLocksText() {
    std::ifstream locks("/proc/locks");
    return std::string(std::istreambuf_iterator<char>(locks), std::istreambuf_iterator<char>());
}

FlocksOfOthers flocksIn(const std::string& procLocks) {
    std::istringstream text(procLocks);
    return FlocksOfOthers(text, ::getpid());
}

bool isSameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The path the kernel gives the magic link `link` (/proc/<pid>/fd/<n>); empty when it cannot be read.
fs::path linkText(int folderFd, const char* link) {
    char text[4096];
    const ssize_t length = ::readlinkat(folderFd, link, text, sizeof text);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text
               ? fs::path(std::string(text, static_cast<std::size_t>(length)))
               : fs::path();
}

fs::path pathOf(int fd) { return linkText(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str()); }

// The folder above the open folder `fd`; none at the root, which is its own parent.
cctool::UniqueFd folderAbove(int fd, const struct stat& here, struct stat& above) {
    cctool::UniqueFd up(::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::fstat(up.get(), &above) != 0 || isSameFile(above, here)) {
        return {};
    }
    return up;
}

cctool::UniqueFd openFolderAt(const fs::path& path, int flags = 0) {
    return cctool::UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags));
}

std::string processName(pid_t pid) {
    if (pid == 0) {
        return "a process not visible from here (another pid namespace)";
    }
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    return "process " + std::to_string(pid) + (comm.empty() ? "" : " (" + comm + ")");
}

[[noreturn]] void refuseNested(const std::string& named, const char* relation, const LockedFolder& other) {
    throw std::runtime_error(named + " " + relation + " " + other.folder.string() + ", which " +
                             processName(other.pid) +
                             " holds locked, as a running quillon holds its application folder: quillons whose "
                             "folders nest move aside and remove each other's sessions; nothing was changed");
}

void refuseFolderBelow(const OtherLockedFolders& others, const std::string& named, int fd) {
    struct stat folder {};
    if (::fstat(fd, &folder) != 0) {
        return;
    }
    if (const std::optional<LockedFolder> other = others.inside(folder)) {
        refuseNested(named, "holds", *other);
    }
}

// ApplicationFolder, or the nearest folder of its path that exists, and those above it.
void refuseApplicationFolderInside(const OtherLockedFolders& others, const DataFolders& folders,
                                   const std::string& named) {
    fs::path nearest = folders.resolved.application;
    cctool::UniqueFd fd = openFolderAt(nearest);
    while (!fd && nearest.has_relative_path()) {
        nearest = nearest.parent_path();
        fd = openFolderAt(nearest);
    }
    if (!fd) {
        return;
    }
    if (const std::optional<LockedFolder> other = others.enclosing(fd.get(), nearest != folders.resolved.application)) {
        refuseNested(named, "lies in", *other);
    }
}

// The existing folders from ApplicationFolder (left out) down to SessionFolder: all of them lie in the
// application folder, whose own lock refuses a start there.
void refuseStorageInside(const OtherLockedFolders& others, const DataFolders& folders) {
    const std::string named = "SessionFolder " + folders.sessions.string();
    fs::path at = folders.resolved.application;
    for (const fs::path& part : folders.resolved.sessions.lexically_relative(folders.resolved.application)) {
        at /= part;
        const cctool::UniqueFd fd = openFolderAt(at, O_NOFOLLOW);
        if (!fd) {
            return;
        }
        if (const std::optional<LockedFolder> other = others.holderOf(fd.get())) {
            refuseNested(named, at == folders.resolved.sessions ? "is" : "lies in", *other);
        }
    }
}

}  // namespace

OtherLockedFolders::OtherLockedFolders() : OtherLockedFolders(procLocksText()) {}

OtherLockedFolders::OtherLockedFolders(const std::string& procLocks) : flocks_(flocksIn(procLocks)) {
    std::istringstream text(procLocks);
    std::vector<HeldFlock> held = heldFlocksIn(text);
    const pid_t self = ::getpid();
    held.erase(std::remove_if(held.begin(), held.end(),
                              [self](const HeldFlock& flock) { return flock.pid == 0 || flock.pid == self; }),
               held.end());
    std::sort(held.begin(), held.end(), [](const HeldFlock& a, const HeldFlock& b) { return a.pid < b.pid; });
    for (auto first = held.begin(); first != held.end();) {
        const auto last =
            std::find_if(first, held.end(), [&](const HeldFlock& flock) { return flock.pid != first->pid; });
        std::vector<ino_t> inodes;
        std::transform(first, last, std::back_inserter(inodes), [](const HeldFlock& flock) { return flock.inode; });
        lookAtOpenFolders(first->pid, inodes);
        first = last;
    }
}

// Where a process's locked folders lie: /proc/locks names a file by device and inode only, so the folder is found
// among the holder's open files.
void OtherLockedFolders::lookAtOpenFolders(pid_t pid, const std::vector<ino_t>& lockedInodes) {
    const std::unique_ptr<DIR, int (*)(DIR*)> open(::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()),
                                                   &::closedir);
    if (!open) {
        return;  // another user's process, or one that ended
    }
    const int fds = ::dirfd(open.get());
    while (const dirent* entry = ::readdir(open.get())) {
        // What the kernel has cached, so that a file of the holder's on a network disk whose server is gone does
        // not hold the start up.
        struct statx cached {};
        if (entry->d_name[0] == '.' ||
            ::statx(fds, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &cached) != 0 ||
            !S_ISDIR(cached.stx_mode) ||
            std::find(lockedInodes.begin(), lockedInodes.end(), cached.stx_ino) == lockedInodes.end()) {
            continue;
        }
        cctool::UniqueFd folder(::openat(fds, entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat file {};
        if (!folder || ::fstat(folder.get(), &file) != 0 ||
            std::any_of(
                placed_.begin(), placed_.end(),
                [&](const Placed& placed) { return placed.device == file.st_dev && placed.inode == file.st_ino; }) ||
            flocks_.holderOf(folder.get(), file) != std::optional<pid_t>(pid)) {
            continue;
        }
        Placed placed{{pid, linkText(fds, entry->d_name)}, file.st_dev, file.st_ino, {}};
        struct stat here = file;
        for (int depth = 0; depth < kMaxDepth; ++depth) {
            struct stat above {};
            cctool::UniqueFd up = folderAbove(folder.get(), here, above);
            if (!up) {
                break;
            }
            placed.above.emplace_back(above.st_dev, above.st_ino);
            folder = std::move(up);
            here = above;
        }
        placed_.push_back(std::move(placed));
    }
}

std::optional<LockedFolder> OtherLockedFolders::holderOf(int fd) const {
    struct stat folder {};
    if (::fstat(fd, &folder) != 0) {
        return std::nullopt;
    }
    if (const std::optional<pid_t> pid = flocks_.holderOf(fd, folder)) {
        return LockedFolder{*pid, pathOf(fd)};
    }
    return std::nullopt;
}

std::optional<LockedFolder> OtherLockedFolders::enclosing(int fd, bool withItself) const {
    cctool::UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    struct stat here {};
    if (!current || ::fstat(current.get(), &here) != 0) {
        return std::nullopt;
    }
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (depth > 0 || withItself) {
            if (std::optional<LockedFolder> other = holderOf(current.get())) {
                return other;
            }
        }
        struct stat above {};
        cctool::UniqueFd up = folderAbove(current.get(), here, above);
        if (!up) {
            break;
        }
        current = std::move(up);
        here = above;
    }
    return std::nullopt;
}

std::optional<LockedFolder> OtherLockedFolders::inside(const struct stat& folder) const {
    const std::pair<dev_t, ino_t> identity(folder.st_dev, folder.st_ino);
    for (const Placed& placed : placed_) {
        if (std::find(placed.above.begin(), placed.above.end(), identity) != placed.above.end()) {
            return placed.locked;
        }
    }
    return std::nullopt;
}

void refuseNestedFolders(const OtherLockedFolders& others, const DataFolders& folders) {
    const std::string application = "ApplicationFolder " + folders.application.string();
    refuseApplicationFolderInside(others, folders, application);
    refuseStorageInside(others, folders);
    if (const cctool::UniqueFd held = openFolderAt(folders.resolved.application)) {
        refuseFolderBelow(others, application, held.get());
    }
    if (!liesStrictlyInside(folders.resolved.packages, folders.resolved.application)) {
        if (const cctool::UniqueFd packages = openFolderAt(folders.resolved.packages)) {
            refuseFolderBelow(others, "PublishedPackageFolder " + folders.packages.string(), packages.get());
        }
    }
}

void refuseNestedLockedFolder(const OtherLockedFolders& others, const DataFolders& folders, int applicationFd) {
    const std::string application = "ApplicationFolder " + folders.application.string();
    if (const std::optional<LockedFolder> other = others.enclosing(applicationFd, false)) {
        refuseNested(application, "lies in", *other);
    }
    refuseFolderBelow(others, application, applicationFd);
}

}  // namespace cgictl
