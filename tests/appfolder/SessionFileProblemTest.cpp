#include "appfolder/SessionFileProblem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MountNamespace.h"
#include "appfolder/StorageFailureJournal.h"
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
    const std::string name300(300, 'A');
    const struct {
        std::string folder;
        const char* writeProblem;
        const char* file;
        const char* readProblem;
    } cases[] = {
        {sound, "", "chart1.png", ""},
        {sound, "", "chart2.png", ""},  // not made yet: the user's order of requests, not the storage's failure
        {sound, "", "folder.png", "not a regular file"},
        // The request's name, not the storage: no request writes a line of its choosing.
        {sound, "", name300.c_str(), ""},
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

// The journal's line for a file that cannot be read names what fails: the folder while it fails, whatever name the
// request asked for in it (one of 60,000 characters made a line of 60,150), and the file only where it exists.
TEST(SessionFileProblemTest, AReadFailureNamesTheFolderThatFailsNeverTheNameAsked) {
    const quillon_test::TempDirectory storage;
    const std::string sound = storage.file("SOUND");
    ::mkdir(sound.c_str(), 0700);
    ::mkdir((sound + "/folder.pdf").c_str(), 0700);
    const std::string replaced = storage.file("REPLACED");
    writeFile(replaced, "not a folder");
    const std::string gone = storage.file("GONE");
    const std::string asked(60000, 'A');
    const struct {
        std::string folder;
        std::string file;
        std::string line;  // empty: none
    } cases[] = {
        {replaced, asked, "can't open PDF report in " + replaced + ": Not a directory"},
        {replaced, "report.pdf", "can't open PDF report in " + replaced + ": Not a directory"},
        {gone, asked, "can't open PDF report in " + gone + ": No such file or directory"},
        {sound, asked, ""},
        {sound, "report.pdf", ""},
        {sound, "folder.pdf", "can't open PDF report " + sound + "/folder.pdf: not a regular file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        StorageFailureJournal journal(std::chrono::steady_clock::now,
                                      [&lines](const std::string& line) { lines.push_back(line); });
        journalUnreadableSessionFile("can't open PDF report", c.folder + "/" + c.file, journal);
        const std::string written = lines.empty() ? "" : lines.front();
        EXPECT_EQ(lines.size(), c.line.empty() ? 0u : 1u);
        // Shown cut: a line of the request's name would fill the screen.
        EXPECT_TRUE(written == c.line) << written.substr(0, 200) << "... (" << written.size() << " characters), for "
                                       << c.folder << "/" << c.file.substr(0, 20);
    }
}

TEST(SessionFileProblemTest, AFullDiskIsNamed) {
    const quillon_test::TempDirectory storage;
    const std::string disk = storage.file("disk");
    ::mkdir(disk.c_str(), 0700);
    const frame_test::ChildAnswer answer = frame_test::inMountNamespaceOfItsOwn([&] {
        frame_test::mountOrThrow("tmpfs", disk, "tmpfs", 0, "size=64k");
        const std::string empty = folderWriteProblem(disk);
        writeFile(disk + "/fill", std::string(128 * 1024, 'x'));
        return "empty: " + empty + "; full: " + folderWriteProblem(disk);
    });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not mount: " << answer.text;
    }
    EXPECT_EQ(answer.text, "empty: ; full: No space left on device");
}

}  // namespace
}  // namespace cgictl
