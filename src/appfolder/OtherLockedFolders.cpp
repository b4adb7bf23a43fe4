#include "appfolder/OtherLockedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "appfolder/FolderAbove.h"
#include "cctool/UniqueFd.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// The path the kernel gives the magic link `link` (/proc/<pid>/fd/<n>); empty when it cannot be read.
fs::path linkText(int folderFd, const char* link) {
    char text[4096];
    const ssize_t length = ::readlinkat(folderFd, link, text, sizeof text);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text
               ? fs::path(std::string(text, static_cast<std::size_t>(length)))
               : fs::path();
}

fs::path pathOf(int fd) { return linkText(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str()); }

cctool::UniqueFd openFolderAt(const fs::path& path, int flags = 0) {
    return cgictl::openFolderAt(AT_FDCWD, path.c_str(), flags);
}

// Whether `path` names the folder `key` now; false when `path` is empty.
bool namesFolder(const fs::path& path, const FolderKey& key) {
    struct stat folder {};
    return !path.empty() && ::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           FolderKey(folder.st_dev, folder.st_ino) == key;
}

[[noreturn]] void refuseNested(const std::string& named, const char* relation, const LockedFolder& other) {
    throw std::runtime_error(named + " " + relation + " " + other.folder.string() + ", which " + holderNameOf(other) +
                             " holds locked, as a running quillon holds its application folder and the package "
                             "folder it uses: quillons whose folders nest move aside and remove each other's sessions "
                             "and packages; nothing was changed");
}

// `spared`: the folder below that may be locked (the package folder this start uses, which another quillon may share).
void refuseFolderBelow(const OtherLockedFolders& others, const std::string& named, int fd,
                       const fs::path& spared = {}) {
    if (const std::optional<LockedFolder> other = others.inside(fd, spared)) {
        refuseNested(named, "holds", *other);
    }
}

// The nearest folder of `path` that exists, open; `exists` says whether it is `path` itself.
cctool::UniqueFd nearestFolder(const fs::path& path, bool& exists) {
    fs::path nearest = path;
    cctool::UniqueFd fd = openFolderAt(nearest);
    while (!fd && nearest.has_relative_path()) {
        nearest = nearest.parent_path();
        fd = openFolderAt(nearest);
    }
    exists = nearest == path;
    return fd;
}

// ApplicationFolder, or the nearest folder of its path that exists, and those above it.
void refuseApplicationFolderInside(const OtherLockedFolders& others, const DataFolders& folders,
                                   const std::string& named) {
    bool exists = false;
    const cctool::UniqueFd fd = nearestFolder(folders.resolved.application, exists);
    if (!fd) {
        return;
    }
    if (const std::optional<LockedFolder> other = others.enclosing(fd.get(), !exists)) {
        refuseNested(named, "lies in", *other);
    }
}

// Whether the open package folder `fd` is held by another process, as the package folder a running quillon uses is
// (shared); refused when it is held alone, as another quillon's application folder.
bool heldAsPackages(const OtherLockedFolders& others, int fd, const std::string& named) {
    const std::optional<LockedFolder> holder = others.holderOf(fd);
    if (holder && folderHeldAlone(fd)) {
        refuseNested(named, "is", *holder);
    }
    return holder.has_value();
}

[[noreturn]] void refuseStillStarting(const std::string& named, const LockedFolder& other) {
    throw std::runtime_error(named + " lies in " + other.folder.string() + ", which " + holderNameOf(other) +
                             " holds locked and has been starting for more than " +
                             std::to_string(kStartUnderWayWait.count()) +
                             " s: whether it is that quillon's package folder does not show until its start has "
                             "ended; nothing was changed");
}

// A package folder that lies in another quillon's folder goes with that quillon's sessions, unless it is the package
// folder a running quillon uses (the default one, which a second instance shares): that one is held, and stays.
// Another's application folder is held alone; the package folder quillons use, shared. A quillon still starting takes
// its package folder's hold after its application folder's, and says its start has ended only then: its start is
// waited for, as no look after this one judges the package folder.
void refusePackagesInside(const OtherLockedFolders& others, const DataFolders& folders) {
    const std::string named = "PublishedPackageFolder " + folders.packages.string();
    const auto deadline = std::chrono::steady_clock::now() + kStartUnderWayWait;
    for (;;) {
        bool exists = false;
        const cctool::UniqueFd fd = nearestFolder(folders.resolved.packages, exists);
        if (!fd || (exists && heldAsPackages(others, fd.get(), named))) {
            return;
        }
        const std::optional<LockedFolder> other = others.enclosing(fd.get(), !exists);
        if (!other) {
            return;
        }
        if (!other->starting) {
            // Its start had ended when it was seen, so it held its package folder by then: it may have made it, or
            // held it, since the look above.
            const cctool::UniqueFd now = openFolderAt(folders.resolved.packages);
            if (!now || !heldAsPackages(others, now.get(), named)) {
                refuseNested(named, "lies in", *other);
            }
            return;
        }
        // Its marks alone are asked meanwhile, and the look taken anew once they say the start has ended.
        while (folderHolderStarting(other->open->get())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                refuseStillStarting(named, *other);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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

// Whether the three characters of `text` from `at` are octal digits.
bool isOctal(const std::string& text, std::size_t at) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + 3),
                       [](char digit) { return digit >= '0' && digit <= '7'; });
}

// The text of a mount point as /proc/self/mountinfo escapes it (a space as "\\040"), unescaped.
std::string unescapedMountPoint(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field, i + 1)) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The devices of the mounts that lie in the folder `folder` (its path resolved), as /proc/self/mountinfo shows them
// ("36 35 98:0 /mnt1 /mnt/parent rw ...").
void addMountsBelow(const fs::path& folder, std::vector<dev_t>& devices) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        char point[4096] = {};
        if (std::sscanf(line.c_str(), "%*u %*u %u:%u %*s %4095s", &deviceMajor, &deviceMinor, point) == 3 &&
            liesStrictlyInside(unescapedMountPoint(point), folder)) {
            devices.push_back(makedev(deviceMajor, deviceMinor));
        }
    }
}

// The devices a folder that lies on the start's way (below ApplicationFolder, or below a PublishedPackageFolder
// outside it) can be on: those of their nearest existing folders and of the mounts below them.
std::vector<dev_t> waysDevices(const DataFolders& folders) {
    std::vector<fs::path> ways{folders.resolved.application};
    if (!liesStrictlyInside(folders.resolved.packages, folders.resolved.application)) {
        ways.push_back(folders.resolved.packages);
    }
    std::vector<dev_t> devices;
    for (const fs::path& way : ways) {
        bool exists = false;
        if (const cctool::UniqueFd nearest = nearestFolder(way, exists)) {
            const std::vector<dev_t> own = flockDevicesOf(nearest.get());
            devices.insert(devices.end(), own.begin(), own.end());
        }
        addMountsBelow(way, devices);
    }
    return devices;
}

// The folders a quillon holds, as /proc/locks (its text `procLocks`) shows their marks: "2: OFDLCK ADVISORY READ -1
// fe:00:10952812 0 0", byte 0 or 1 (FlockHolder.h).
std::set<FolderKey> quillonHoldsIn(const std::string& procLocks) {
    std::set<FolderKey> held;
    std::istringstream lines(procLocks);
    std::string line;
    while (std::getline(lines, line)) {
        char kind[16] = {};
        char type[16] = {};
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        std::uintmax_t inode = 0;
        std::intmax_t start = -1;
        std::intmax_t end = -1;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %15s %*d %x:%x:%ju %jd %jd", kind, type, &deviceMajor,
                        &deviceMinor, &inode, &start, &end) == 7 &&
            std::string(kind) == "OFDLCK" && std::string(type) == "READ" && start == end &&
            (start == 0 || start == 1)) {
            held.emplace(makedev(deviceMajor, deviceMinor), static_cast<ino_t>(inode));
        }
    }
    return held;
}

// Whether the open folder `folder`, still linked, lies strictly below the folder `outer`, as its ".." lead now.
bool liesBelow(const cctool::UniqueFd& folder, const FolderKey& outer) {
    struct stat here {};
    if (::fstat(folder.get(), &here) != 0 || here.st_nlink == 0) {
        return false;  // removed: its ".." may still lead where it lay
    }
    cctool::UniqueFd current(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current && depth < kMaxFolderDepth; ++depth) {
        struct stat above {};
        current = folderAbove(current.get(), here, above);
        if (current && FolderKey(above.st_dev, above.st_ino) == outer) {
            return true;
        }
        here = above;
    }
    return false;
}

}  // namespace

std::string holderNameOf(const LockedFolder& locked) {
    if (locked.pid) {
        return folderHolderName(*locked.pid);
    }
    const std::optional<pid_t> pid =
        locked.open && *locked.open ? folderHolderOf(locked.open->get(), FolderHolders::Others) : std::nullopt;
    return folderHolderName(pid.value_or(0));
}

OtherLockedFolders::OtherLockedFolders(const DataFolders& folders, int ownFd, int ownPackagesFd,
                                       const OtherLockedFolders* earlier) {
    struct stat own {};
    if (ownFd >= 0 && ::fstat(ownFd, &own) == 0) {
        own_ = FolderKey(own.st_dev, own.st_ino);
    }
    if (ownPackagesFd >= 0 && ::fstat(ownPackagesFd, &own) == 0) {
        ownPackages_ = FolderKey(own.st_dev, own.st_ino);
        ownPackagesFd_ = ownPackagesFd;
    }
    // The same start's ways lie on the same devices as at its earlier look.
    devices_ = earlier != nullptr ? earlier->devices_ : waysDevices(folders);
    const std::vector<dev_t>& devices = devices_;
    std::ostringstream read;
    read << std::ifstream("/proc/locks").rdbuf();
    const std::string text = read.str();
    std::istringstream locks(text);
    std::vector<HeldFlock> held = heldFlocksIn(locks);
    const std::set<FolderKey> marked = quillonHoldsIn(text);
    const pid_t self = ::getpid();
    // A quillon's hold is found by its marks, from any pid namespace; only a program's flock is looked for here.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const HeldFlock& flock) {
                                  return flock.pid == 0 || flock.pid == self ||
                                         std::find(devices.begin(), devices.end(), flock.device) == devices.end() ||
                                         marked.count(FolderKey(flock.device, flock.inode)) != 0;
                              }),
               held.end());
    if (earlier != nullptr) {
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const HeldFlock& flock) { return takenFrom(*earlier, flock); }),
                   held.end());
    }
    std::sort(held.begin(), held.end(), [](const HeldFlock& a, const HeldFlock& b) { return a.pid < b.pid; });
    for (auto first = held.begin(); first != held.end();) {
        const auto last =
            std::find_if(first, held.end(), [&](const HeldFlock& flock) { return flock.pid != first->pid; });
        lookAtOpenFolders(first->pid, std::vector<HeldFlock>(first, last));
        first = last;
    }
}

bool OtherLockedFolders::takenFrom(const OtherLockedFolders& earlier, const HeldFlock& flock) {
    const Examined examined(flock.pid, flock.device, flock.inode);
    if (earlier.examined_.count(examined) == 0) {
        return false;
    }
    examined_.insert(examined);
    for (const Placed& placed : earlier.placed_) {
        if (placed.pid == flock.pid && placed.flock == FolderKey(flock.device, flock.inode)) {
            placed_.push_back(placed);
        }
    }
    return true;
}

// Where a process's locked folders lie: /proc/locks names a file by device and inode only, so the folder is found
// among the holder's open files.
void OtherLockedFolders::lookAtOpenFolders(pid_t pid, const std::vector<HeldFlock>& flocks) {
    for (const HeldFlock& flock : flocks) {
        examined_.emplace(flock.pid, flock.device, flock.inode);
    }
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
            !S_ISDIR(cached.stx_mode) || std::none_of(flocks.begin(), flocks.end(), [&](const HeldFlock& flock) {
                return flock.inode == cached.stx_ino;
            })) {
            continue;
        }
        auto folder =
            std::make_shared<const cctool::UniqueFd>(::openat(fds, entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat file {};
        if (!*folder || ::fstat(folder->get(), &file) != 0 ||
            std::any_of(placed_.begin(), placed_.end(),
                        [&](const Placed& placed) { return placed.key == FolderKey(file.st_dev, file.st_ino); })) {
            continue;
        }
        std::vector<dev_t> devices{file.st_dev};
        if (flockPidsOn(flocks, devices, file.st_ino).empty()) {
            devices = flockDevicesOf(folder->get());  // btrfs shows a subvolume's device apart from its flocks'
        }
        const auto flock = std::find_if(flocks.begin(), flocks.end(), [&](const HeldFlock& held) {
            return held.inode == file.st_ino && std::find(devices.begin(), devices.end(), held.device) != devices.end();
        });
        if (flock == flocks.end()) {
            continue;
        }
        // Held open, and placed only when asked: the holder may close its own descriptor meanwhile (a start beside
        // this one that was refused), and its link in /proc with it.
        const std::string path = pathOf(folder->get()).string();
        placed_.push_back({pid, std::move(folder), {file.st_dev, file.st_ino}, {flock->device, flock->inode}, path});
    }
}

int OtherLockedFolders::asked(int fd) const {
    struct stat folder {};
    return ownPackages_ && ::fstat(fd, &folder) == 0 && FolderKey(folder.st_dev, folder.st_ino) == *ownPackages_
               ? ownPackagesFd_
               : fd;
}

std::optional<LockedFolder> OtherLockedFolders::holderOf(int folderFd) const {
    struct stat folder {};
    if (own_ && ::fstat(folderFd, &folder) == 0 && FolderKey(folder.st_dev, folder.st_ino) == *own_) {
        return std::nullopt;  // held alone by this process: no other's
    }
    // A hold of the open file asked is not counted: this process's own hold of its package folder is not.
    const int fd = asked(folderFd);
    if (!folderHeld(fd)) {
        return std::nullopt;
    }
    // Asked after the hold was seen: a start marks itself under way before its hold, and ends that after.
    const bool starting = folderHolderStarting(fd);
    std::optional<pid_t> pid;
    if (folderHeldAlone(fd)) {
        // A refusal's, most likely: named while it holds the folder, and none when it has let go since.
        pid = folderHolderOf(fd, FolderHolders::Others);
        if (!pid) {
            return std::nullopt;
        }
    } else if (!folderHeld(fd)) {
        // Its holder let go while it was asked (a refused start's, under way still): held neither alone nor shared.
        return std::nullopt;
    }
    return LockedFolder{pathOf(fd), starting, pid,
                        std::make_shared<const cctool::UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0))};
}

std::optional<LockedFolder> OtherLockedFolders::enclosing(int fd, bool withItself) const {
    cctool::UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    struct stat here {};
    if (!current || ::fstat(current.get(), &here) != 0) {
        return std::nullopt;
    }
    for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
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

std::optional<LockedFolder> OtherLockedFolders::markedBelow(int fd, const fs::path& spared) const {
    // Only the folders that show a held one below them are entered: a folder that holds none costs one question.
    std::vector<cctool::UniqueFd> marked;
    if (folderHoldsHeldBelow(asked(fd))) {
        marked.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    }
    while (!marked.empty()) {
        const cctool::UniqueFd at = std::move(marked.back());
        marked.pop_back();
        cctool::UniqueFd listed(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::unique_ptr<DIR, int (*)(DIR*)> entries(listed ? ::fdopendir(listed.get()) : nullptr, &::closedir);
        if (!entries) {
            continue;
        }
        listed.release();  // the stream owns it now
        while (const dirent* entry = ::readdir(entries.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
                continue;
            }
            cctool::UniqueFd folder = openFolderAt(at.get(), name.c_str(), O_NOFOLLOW);
            struct stat file {};
            if (!folder || ::fstat(folder.get(), &file) != 0) {
                continue;
            }
            // The path is looked at once the folder is found held: another start may make and hold the package folder
            // after this one's marks were asked.
            std::optional<LockedFolder> held = holderOf(folder.get());
            if (held && !namesFolder(spared, FolderKey(file.st_dev, file.st_ino))) {
                return held;
            }
            if (folderHoldsHeldBelow(asked(folder.get()))) {
                marked.push_back(std::move(folder));
            }
        }
    }
    return std::nullopt;
}

std::optional<LockedFolder> OtherLockedFolders::inside(int fd, const fs::path& spared) const {
    if (std::optional<LockedFolder> held = markedBelow(fd, spared)) {
        return held;
    }
    struct stat folder {};
    if (::fstat(fd, &folder) != 0) {
        return std::nullopt;
    }
    const FolderKey identity(folder.st_dev, folder.st_ino);
    // The kernel names each folder where it lies, so a folder whose name did not begin with this one's lay elsewhere
    // when the object was made; one whose name did is looked at through "..", which no name can mislead.
    const std::string below = pathOf(fd).string() + "/";
    for (const Placed& placed : placed_) {
        if (placed.path.rfind(below, 0) == 0 && liesBelow(*placed.open, identity) && !namesFolder(spared, placed.key)) {
            return LockedFolder{pathOf(placed.open->get()), false, placed.pid, placed.open};
        }
    }
    return std::nullopt;
}

void refuseNestedFolders(const OtherLockedFolders& others, const DataFolders& folders) {
    const std::string application = "ApplicationFolder " + folders.application.string();
    refuseApplicationFolderInside(others, folders, application);
    refuseStorageInside(others, folders);
    if (const cctool::UniqueFd held = openFolderAt(folders.resolved.application)) {
        refuseFolderBelow(others, application, held.get(), folders.resolved.packages);
    }
    refusePackagesInside(others, folders);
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
    refuseFolderBelow(others, application, applicationFd, folders.resolved.packages);
}

}  // namespace cgictl
