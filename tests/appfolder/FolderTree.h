#pragma once
// Folders and files laid out for the tests of what the application folder's owner makes, moves and removes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cctool/UniqueFd.h"

namespace frame_test {

// A one-byte file at `path`, with its missing folders.
inline void plantFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A session storage of `sessions` session folders named 0, 1, ..., each with two files, one a level down.
inline void plantStorage(const std::filesystem::path& folder, int sessions) {
    for (int i = 0; i < sessions; ++i) {
        plantFile(folder / std::to_string(i) / "report.xml");
        plantFile(folder / std::to_string(i) / "inner" / "chart.png");
    }
}

// Every path under `root`, relative to it; symbolic links are listed, not followed.
inline std::set<std::string> treeListing(const std::filesystem::path& root) {
    std::set<std::string> paths;
    if (!std::filesystem::exists(root)) {
        return paths;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(entry.path().lexically_relative(root).string());
    }
    return paths;
}

// The file's immutable attribute (what chattr +i sets; even root cannot remove the file then), set for the
// object's life and cleared at its end wherever the file was moved meanwhile. held() is false when the file system
// refuses the attribute: skip the test then.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ && setImmutable(true);
    }
    ~ImmutableFile() {
        if (held_) {
            setImmutable(false);
        }
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool held() const { return held_; }

private:
    bool setImmutable(bool on) const {
        int flags = 0;
        if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    cctool::UniqueFd fd_;
    bool held_ = false;
};

}  // namespace frame_test
