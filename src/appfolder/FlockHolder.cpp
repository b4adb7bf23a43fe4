#include "appfolder/FlockHolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "appfolder/FolderAbove.h"
#include "appfolder/MountId.h"
#include "cctool/UniqueFd.h"

namespace cgictl {
namespace {

// The byte of a folder each hold marks; a question asks both.
constexpr off_t kAloneMark = 0;
constexpr off_t kSharedMark = 1;
constexpr off_t kMarkedBytes = 2;
// Asked apart from the others: it says only how far a hold alone has got.
constexpr off_t kStartingMark = 2;
// On the folders above a held one.
constexpr off_t kBelowMark = 3;

// The device that /proc/self/mountinfo shows for the mount `mountId` ("36 35 0:45 / /data rw ..."), which is the
// one the kernel prints in /proc/locks; false when there is no such line.
bool mountDevice(std::optional<std::uint64_t> mountId, dev_t& device) {
    if (!mountId) {
        return false;
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::uint64_t id = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        if (std::sscanf(line.c_str(), "%" SCNu64 " %*d %u:%u", &id, &deviceMajor, &deviceMinor) == 3 &&
            id == *mountId) {
            device = makedev(deviceMajor, deviceMinor);
            return true;
        }
    }
    return false;
}

// What keeps a folder: nothing, a hold, or it cannot be asked.
enum class Answer { Free, Held, CannotAsk };

// `length` bytes of a folder from `start`, for fcntl; its pid 0, as locks of the open file want it.
struct flock byteRange(short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

// Whether another open file marks any of `length` bytes of the open folder `fd` from `start`. A write lock would
// meet any read lock there; it is only tested, never taken (a folder takes none).
Answer askMarks(int fd, off_t start, off_t length) {
    struct flock question = byteRange(F_WRLCK, start, length);
    if (::fcntl(fd, F_OFD_GETLK, &question) != 0) {
        return Answer::CannotAsk;  // EBADF: an O_PATH descriptor
    }
    return question.l_type == F_UNLCK ? Answer::Free : Answer::Held;
}

// The same for a descriptor that may be O_PATH: a readable one of its own is opened then.
Answer askFolder(int fd, off_t start, off_t length) {
    const Answer answer = askMarks(fd, start, length);
    if (answer != Answer::CannotAsk) {
        return answer;
    }
    const cctool::UniqueFd readable(
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable ? askMarks(readable.get(), start, length) : Answer::CannotAsk;
}

// The pids /proc/locks shows holding a flock on the open file `fd`.
std::vector<pid_t> shownHolders(int fd) {
    struct stat identity {};
    if (::fstat(fd, &identity) != 0) {
        return {};
    }
    std::ifstream locks("/proc/locks");
    return flockPidsOn(heldFlocksIn(locks), flockDevicesOf(fd), identity.st_ino);
}

// The holder `holders` counts of the open folder `fd`, once `ask` finds it held: as /proc/locks names it. Held, and
// no holder shown: a holder in another pid namespace, or one that let go since `ask`, which the next look tells apart;
// or one whose line the read missed, as the kernel gives the list a page at a time and lines move between the pages
// while locks are taken and let go, which a few looks make rare.
template <typename Ask>
std::optional<pid_t> holderFound(int fd, FolderHolders holders, const Ask& ask) {
    constexpr int kLooks = 4;
    const pid_t self = ::getpid();
    for (int look = 0; look < kLooks; ++look) {
        const Answer answer = ask();
        if (answer == Answer::Free) {
            return std::nullopt;
        }
        const std::vector<pid_t> shown = shownHolders(fd);
        const auto other = std::find_if(shown.begin(), shown.end(), [self](pid_t pid) { return pid != self; });
        if (other != shown.end()) {
            return *other;
        }
        if (!shown.empty()) {
            return holders == FolderHolders::Any ? std::optional<pid_t>(self) : std::nullopt;
        }
        if (answer == Answer::CannotAsk) {
            return std::nullopt;
        }
    }
    return 0;
}

// Sets (F_RDLCK) or drops (F_UNLCK) the mark on byte `byte` of the open folder `fd`.
bool setMark(int fd, short type, off_t byte) {
    struct flock mark = byteRange(type, byte, 1);
    return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

// Takes the flock of `hold` and then its marks: Free once all are held, Held when another open file's flock keeps
// the folder.
Answer tryHold(int fd, FolderHold hold, const std::string& what) {
    if (::flock(fd, (hold == FolderHold::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Answer::Held;
        }
        throw std::system_error(errno, std::generic_category(), what);
    }
    // A start under way is marked before its hold, so that whoever sees the hold sees that too.
    if (!(hold != FolderHold::AloneStarting || setMark(fd, F_RDLCK, kStartingMark)) ||
        !setMark(fd, F_RDLCK, hold == FolderHold::Shared ? kSharedMark : kAloneMark)) {
        const int error = errno;
        setMark(fd, F_UNLCK, kStartingMark);
        ::flock(fd, LOCK_UN);
        throw std::system_error(error, std::generic_category(), what);
    }
    return Answer::Free;
}

}  // namespace

std::optional<pid_t> folderHolderOf(int fd, FolderHolders holders) {
    return holderFound(fd, holders, [fd] { return askFolder(fd, kAloneMark, kMarkedBytes); });
}

bool folderHeld(int fd) {
    const Answer answer = askFolder(fd, kAloneMark, kMarkedBytes);
    return answer == Answer::Held ||
           (answer == Answer::CannotAsk && folderHolderOf(fd, FolderHolders::Others).has_value());
}

std::vector<cctool::UniqueFd> markFoldersAbove(int fd) {
    std::vector<cctool::UniqueFd> marked;
    cctool::UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    struct stat here {};
    if (!current || ::fstat(current.get(), &here) != 0) {
        return marked;
    }
    for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
        struct stat above {};
        cctool::UniqueFd up = folderAbove(current.get(), here, above);
        if (!up) {
            break;
        }
        // A folder open as a place only takes no mark: its user may not read it.
        if (setMark(up.get(), F_RDLCK, kBelowMark)) {
            marked.emplace_back(::fcntl(up.get(), F_DUPFD_CLOEXEC, 0));
        }
        current = std::move(up);
        here = above;
    }
    return marked;
}

bool folderHoldsHeldBelow(int fd) { return askFolder(fd, kBelowMark, 1) == Answer::Held; }

bool folderHeldAlone(int fd) { return askFolder(fd, kAloneMark, 1) == Answer::Held; }

bool folderHolderStarting(int fd) { return askFolder(fd, kStartingMark, 1) == Answer::Held; }

void endFolderStart(int fd, const std::string& what) {
    if (!setMark(fd, F_UNLCK, kStartingMark)) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

std::optional<pid_t> takeFolderHold(int fd, FolderHold hold, const std::string& what) {
    return holderFound(fd, FolderHolders::Any, [&] { return tryHold(fd, hold, what); });
}

std::string folderHolderName(pid_t pid) {
    if (pid == 0) {
        return "a process not visible from here (another pid namespace)";
    }
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    return "process " + std::to_string(pid) + (comm.empty() ? "" : " (" + comm + ")");
}

std::vector<HeldFlock> heldFlocksIn(std::istream& procLocks) {
    std::vector<HeldFlock> held;
    std::string line;
    while (std::getline(procLocks, line)) {
        char kind[16] = {};
        long pid = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        std::uintmax_t number = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%ju", kind, &pid, &deviceMajor, &deviceMinor,
                        &number) == 5 &&
            std::string(kind) == "FLOCK") {
            held.push_back({static_cast<pid_t>(pid), makedev(deviceMajor, deviceMinor), static_cast<ino_t>(number)});
        }
    }
    return held;
}

std::vector<pid_t> flockPidsOn(const std::vector<HeldFlock>& flocks, const std::vector<dev_t>& devices, ino_t inode) {
    std::vector<pid_t> pids;
    for (const HeldFlock& flock : flocks) {
        if (flock.inode == inode && std::find(devices.begin(), devices.end(), flock.device) != devices.end()) {
            pids.push_back(flock.pid);
        }
    }
    return pids;
}

std::vector<dev_t> flockDevicesOf(int fd) {
    std::vector<dev_t> devices;
    struct stat identity {};
    if (::fstat(fd, &identity) == 0) {
        devices.push_back(identity.st_dev);
    }
    dev_t mounted = 0;
    if (mountDevice(mountIdOf(fd), mounted) && std::find(devices.begin(), devices.end(), mounted) == devices.end()) {
        devices.push_back(mounted);
    }
    return devices;
}

}  // namespace cgictl
