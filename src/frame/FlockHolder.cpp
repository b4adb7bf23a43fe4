/*
 * Finds which process holds a flock on an open file by searching the kernel's lock list. The inode
 * comes from fstat, and the candidate devices from both fstat and the mount table, because the two
 * can give different numbers for the same file. A lock line has to match the inode and one of
 * those devices. A result of 0 means that no holder was found.
 */
#include "frame/FlockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace cgictl {
namespace {

// The mount id of the open file `fd`; -1 when it cannot be read.
long mountIdOf(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(info, line)) {
        long id = -1;
        if (std::sscanf(line.c_str(), "mnt_id: %ld", &id) == 1) {
            return id;
        }
    }
    return -1;
}

// The device that /proc/self/mountinfo shows for the mount `mountId` ("36 35 0:45 / /data rw ..."), which is the
// one the kernel prints in /proc/locks; false when there is no such line.
bool mountDevice(long mountId, dev_t& device) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        long id = -1;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        // The skipped parent id is not counted, hence 3. The sample line gives id 36 and device
        // 0:45, in decimal here but in hexadecimal in the lock list.
        if (std::sscanf(line.c_str(), "%ld %*d %u:%u", &id, &deviceMajor, &deviceMinor) == 3 && id == mountId) {
            device = makedev(deviceMajor, deviceMinor);
            return true;
        }
    }
    return false;
}

}  // namespace

pid_t flockHolderIn(std::istream& procLocks, const std::vector<dev_t>& devices, ino_t inode) {
    std::string line;
    while (std::getline(procLocks, line)) {
        char kind[16] = {};
        long pid = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        std::uintmax_t number = 0;
        // "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF" gives pid 1234, device 8:1 and inode
        // 5678. A waiter's line has "->" before the kind, which shifts the words so that the pid
        // fails to parse and the line is passed over.
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%ju", kind, &pid, &deviceMajor, &deviceMinor,
                        &number) == 5 &&
            std::string(kind) == "FLOCK" && number == inode &&
            std::find(devices.begin(), devices.end(), makedev(deviceMajor, deviceMinor)) != devices.end()) {
            return static_cast<pid_t>(pid);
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
    // An unreadable mount id arrives as -1, which matches no mount, so the fstat device then
    // stands alone.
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

}  // namespace cgictl
