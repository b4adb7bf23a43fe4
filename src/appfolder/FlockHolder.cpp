#include "appfolder/FlockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "appfolder/MountId.h"

namespace cgictl {
namespace {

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

}  // namespace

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

pid_t flockHolderIn(std::istream& procLocks, const std::vector<dev_t>& devices, ino_t inode) {
    for (const HeldFlock& flock : heldFlocksIn(procLocks)) {
        if (flock.inode == inode && std::find(devices.begin(), devices.end(), flock.device) != devices.end()) {
            return flock.pid;
        }
    }
    return 0;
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

pid_t flockHolderOf(int fd) {
    struct stat identity {};
    if (::fstat(fd, &identity) != 0) {
        return 0;
    }
    std::ifstream locks("/proc/locks");
    return flockHolderIn(locks, flockDevicesOf(fd), identity.st_ino);
}

FlocksOfOthers::FlocksOfOthers() {
    std::ifstream locks("/proc/locks");
    *this = FlocksOfOthers(locks, ::getpid());
}

FlocksOfOthers::FlocksOfOthers(std::istream& procLocks, pid_t self) : flocks_(heldFlocksIn(procLocks)) {
    flocks_.erase(
        std::remove_if(flocks_.begin(), flocks_.end(), [self](const HeldFlock& flock) { return flock.pid == self; }),
        flocks_.end());
}

std::optional<pid_t> FlocksOfOthers::holderOf(int fd, const struct stat& identity) const {
    std::vector<dev_t> devices;  // looked up once the inode matches: it costs a read of the mount table
    for (const HeldFlock& flock : flocks_) {
        if (flock.inode != identity.st_ino) {
            continue;
        }
        if (flock.device == identity.st_dev) {
            return flock.pid;
        }
        if (devices.empty()) {
            devices = flockDevicesOf(fd);
        }
        if (std::find(devices.begin(), devices.end(), flock.device) != devices.end()) {
            return flock.pid;
        }
    }
    return std::nullopt;
}

}  // namespace cgictl
