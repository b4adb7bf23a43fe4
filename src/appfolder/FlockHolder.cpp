#include "appfolder/FlockHolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "appfolder/MountId.h"
#include "cctool/UniqueFd.h"

namespace cgictl {
namespace {

// A question holds a folder for the microseconds between its two system calls; a holder that still has it after a
// few pauses of this length is a real one.
constexpr int kQuestionTries = 5;
constexpr std::chrono::milliseconds kQuestionPause{1};
// Far longer than any question, far shorter than a start.
constexpr int kLockTries = 100;
constexpr std::chrono::milliseconds kLockPause{1};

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

enum class Answer { Free, Held, CannotAsk };

// Asks the open file itself whether another open file holds a flock on it.
Answer askOpenFile(int fd) {
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            return Answer::Free;
        }
        if (errno != EWOULDBLOCK) {
            return Answer::CannotAsk;  // EBADF: an O_PATH descriptor
        }
        if (attempt == kQuestionTries) {
            return Answer::Held;
        }
        std::this_thread::sleep_for(kQuestionPause);
    }
}

// The same for a descriptor that may be O_PATH: a readable one of its own is opened then.
Answer askFolder(int fd) {
    const Answer answer = askOpenFile(fd);
    if (answer != Answer::CannotAsk) {
        return answer;
    }
    const cctool::UniqueFd readable(
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable ? askOpenFile(readable.get()) : Answer::CannotAsk;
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

}  // namespace

std::optional<pid_t> flockHolderOf(int fd, FlockHolders holders) {
    const pid_t self = ::getpid();
    // Held, and no holder shown: a holder in another pid namespace, or one that let go since the question, which a
    // second look tells apart.
    for (int look = 0; look < 2; ++look) {
        const Answer answer = askFolder(fd);
        if (answer == Answer::Free) {
            return std::nullopt;
        }
        const std::vector<pid_t> shown = shownHolders(fd);
        const auto other = std::find_if(shown.begin(), shown.end(), [self](pid_t pid) { return pid != self; });
        if (other != shown.end()) {
            return *other;
        }
        if (!shown.empty()) {
            return holders == FlockHolders::Any ? std::optional<pid_t>(self) : std::nullopt;
        }
        if (answer == Answer::CannotAsk) {
            return std::nullopt;
        }
    }
    return 0;
}

bool takeFlockPastQuestions(int fd, int operation, const std::string& what) {
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            throw std::system_error(errno, std::generic_category(), what);
        }
        if (attempt == kLockTries) {
            return false;
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

bool flockHeldAlone(int fd) {
    const cctool::UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
        return own && !takeFlockPastQuestions(own.get(), LOCK_SH, "can't ask who holds a folder");
    } catch (const std::system_error&) {
        return false;
    }
}

std::string flockHolderName(pid_t pid) {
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
