#include "frame/SessionFileProblem.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempDirectory.h"

namespace cgictl {
namespace {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A session's folder in each state that keeps its files from being written or read, and the reason each gives.
TEST(SessionFileProblemTest, TheSystemsReasonForEachFolderThatFails) {
    const quillon_test::TempDirectory storage;
    const std::string sound = storage.file("SOUND");
    ::mkdir(sound.c_str(), 0700);
    writeFile(sound + "/chart1.png", "png");
    ::mkdir((sound + "/folder.png").c_str(), 0700);
    // A folder replaced by a file: what a restore or a mistaken command leaves.
    const std::string replaced = storage.file("REPLACED");
    writeFile(replaced, "not a folder");
    const std::string gone = storage.file("GONE");
    const struct {
        std::string folder;
        const char* writeProblem;
        const char* file;
        const char* readProblem;
    } cases[] = {
        {sound, "", "chart1.png", ""},
        {sound, "", "chart2.png", ""},  // not made yet: the user's order of requests, not the storage's failure
        {sound, "", "folder.png", "not a regular file"},
        {replaced, "Not a directory", "chart1.png", "Not a directory"},
        {gone, "No such file or directory", "chart1.png", "No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderWriteProblem(c.folder), c.writeProblem) << c.folder;
        EXPECT_EQ(fileReadProblem(c.folder + "/" + c.file), c.readProblem) << c.folder << "/" << c.file;
    }
    // The probe leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sound), std::filesystem::directory_iterator()), 2);
}

// An unmounted file system on exit, whatever the test does meanwhile.
class Mount {
public:
    explicit Mount(const std::string& at, const char* options)
        : at_(at), mounted_(::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0), error_(errno) {}
    ~Mount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string at_;
    bool mounted_;
    int error_;
};

TEST(SessionFileProblemTest, AFullDiskIsNamed) {
    const quillon_test::TempDirectory storage;
    const std::string disk = storage.file("disk");
    ::mkdir(disk.c_str(), 0700);
    const Mount mount(disk, "size=64k");
    if (!mount.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(mount.error()) << ")";
    }
    EXPECT_EQ(folderWriteProblem(disk), "");
    writeFile(disk + "/fill", std::string(128 * 1024, 'x'));
    EXPECT_EQ(folderWriteProblem(disk), "No space left on device");
}

}  // namespace
}  // namespace cgictl
