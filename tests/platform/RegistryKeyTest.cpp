/*
 * Checks how a settings file is opened and read entry by entry. RegistryKey::open has three
 * outcomes: a key, nothing for a missing file, or an exception that names the path and the reason.
 * An opened key is then read by index with enumValue, whose status tells a good entry from one
 * that is too long, malformed or past the end, while description explains the latest problem by
 * line. The helpers turn these outcomes into short strings, so that whole tables of files can be
 * compared.
 */
#include "platform/registry/RegistryKey.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/TempDirectory.h"

namespace {

using platform::registry::EnumStatus;
using platform::registry::kMaxSettingsFileBytes;
using platform::registry::RegistryKey;
using platform::registry::RegistryValue;

// Binary mode and the string's own length keep carriage returns, byte order marks and zero bytes
// exactly as given.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Writes `content` at `path`; the path.
const char* writeFileAt(const std::string& path, const std::string& content) {
    // The returned pointer belongs to the caller's path. With a temporary it is valid only to the
    // end of the full expression, which is enough for the truncate calls below.
    writeFile(path, content);
    return path.c_str();
}

// What RegistryKey::open raises for `path`; "opened" or "missing" when it raises nothing.
std::string refusalOf(const std::string& path) {
    try {
        return RegistryKey::open(path) ? "opened" : "missing";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// The same, asked by a process of another user than root (whom no file mode keeps out): the text comes back
// through a pipe.
std::string refusalOfAnotherUser(const std::string& path) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return "no pipe";
    }
    // The change of user happens in a child because it can't be undone; the test process has to
    // stay what it was.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const uid_t nobody = 65534;
        // Order matters: the groups go first and the user last, since a process that has given up
        // root may no longer change its groups.
        const std::string text = ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                                         ::setresuid(nobody, nobody, nobody) == 0
                                     ? refusalOf(path)
                                     : "could not become another user";
        const ssize_t written = ::write(ends[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes only once every write end is closed; that is why the
    // parent closes its own copy first.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// A missing parent folder and a link to nowhere count as missing too, whereas an empty file is a
// key without entries.
TEST(RegistryKeyTest, OnlyAMissingFileIsAMissingKey) {
    const quillon_test::TempDirectory folder;
    const std::string missing = folder.file("quillon.conf");
    EXPECT_EQ(refusalOf(missing), "missing");
    EXPECT_EQ(refusalOf(folder.file("no-folder/quillon.conf")), "missing");
    ::symlink(folder.file("gone").c_str(), folder.file("dangling").c_str());
    EXPECT_EQ(refusalOf(folder.file("dangling")), "missing");
    writeFile(missing, "");
    EXPECT_EQ(refusalOf(missing), "opened");
}

TEST(RegistryKeyTest, AFileThatCannotBeReadIsRefusedWithThePathAndTheReason) {
    const quillon_test::TempDirectory folder;
    // Other users may pass through the folder, as through /etc/quillon.
    ::chmod(folder.path().c_str(), 0755);
    // Serves as a path component below: looking for a file beneath a regular file is an error, not
    // a missing file.
    writeFile(folder.file("plain"), "Listen=localhost:1\n");
    writeFile(folder.file("unreadable"), "Listen=localhost:1\n");
    ::chmod(folder.file("unreadable").c_str(), 0);
    ::mkdir(folder.file("folder").c_str(), 0755);
    ::mkfifo(folder.file("pipe").c_str(), 0644);
    // Sparse: their size is told without a byte to read.
    ASSERT_EQ(::truncate(writeFileAt(folder.file("just-past"), ""), 1048577), 0);
    // 100 << 20 is 104857600, the size the message must quote.
    ASSERT_EQ(::truncate(writeFileAt(folder.file("huge"), "Unknown=1\n"), 100 << 20), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder.file("folder"), "Is a directory"},
        {folder.file("plain/quillon.conf"), "Not a directory"},
        {folder.file("pipe"), "not a regular file"},  // refused at once, never waited on for a writer
        {folder.file("just-past"), "1048577 bytes, past the 1048576 a settings file may hold"},
        {folder.file("huge"), "104857600 bytes, past the 1048576 a settings file may hold"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOf(c.path), "can't read the settings file " + c.path + ": " + c.reason);
    }
    const std::string unreadable = folder.file("unreadable");
    // Root can read a file of mode 0, so under root the question goes to a child with another
    // user.
    EXPECT_EQ(::geteuid() == 0 ? refusalOfAnotherUser(unreadable) : refusalOf(unreadable),
              "can't read the settings file " + unreadable + ": Permission denied");
}

TEST(RegistryKeyTest, TheFirstSettingIsReadWhateverTheFileStartsWith) {
    const quillon_test::TempDirectory folder;
    const std::string path = folder.file("quillon.conf");
    const std::string bom = "\xEF\xBB\xBF";
    // Up to the bound, with the whole of a long value, a file is read.
    const std::string atTheBound = "Listen=" + std::string(kMaxSettingsFileBytes - 8, 'v') + "\n";
    // The bound case is exact: "Listen=" and the newline take 8 bytes, and the value fills the
    // rest of the permitted size.
    const struct {
        std::string content;
        const char* first;  // the first entry's name and line, or the problem of the first line
    } cases[] = {
        {bom + "Listen=garbage\n", "Listen line 1"},
        {bom + "TraceLevel=dword:9\r\nListen=x\r\n", "TraceLevel line 1"},
        {bom + "# saved by a Windows editor\nServerAddr=adm.example\n", "ServerAddr line 2"},
        {bom + "\n\nListen=x", "Listen line 3"},
        {bom, "none"},
        {bom + "no equals sign\n", "line 1: no '=' after the name"},
        // Only UTF-8's mark: a file in UTF-16 is not read as text.
        {std::string("\xFF\xFEL\0=\0x\0\n", 10), "line 1: name is not UTF-8 text"},
        {atTheBound, "Listen line 1"},
    };
    for (const auto& c : cases) {
        writeFile(path, c.content);
        auto key = RegistryKey::open(path);
        ASSERT_TRUE(key);
        RegistryValue value;
        std::string first;
        // Two bytes for each possible character plus two for the terminator, so even the longest
        // value is not cut off by the limit.
        switch (key->enumValue(0, 100, kMaxSettingsFileBytes * 2 + 2, value)) {
            case EnumStatus::Ok:
                first = std::string(value.name.begin(), value.name.end()) + " line " + std::to_string(value.line);
                break;
            case EnumStatus::NoMoreItems:
                first = "none";
                break;
            default:
                // Malformed and oversized entries both end up here, and their description is
                // compared in place of a name.
                first = key->description();
        }
        // Only the start of the content is shown, as one case is as long as the bound allows.
        EXPECT_EQ(first, c.first) << c.content.substr(0, 40);
    }
}

TEST(RegistryKeyTest, EachValueKnowsItsLineAndEachProblemNamesItsLineOnly) {
    const quillon_test::TempDirectory folder;
    const std::string path = folder.file("quillon.conf");
    writeFile(path, "# comment\n\nListen=localhost:1\r\nTraceLevel=dword:5\nLong=" + std::string(40, 'v') +
                        "\nServerPort=dword:s3cret\nAfter=1\n");
    auto key = RegistryKey::open(path);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->path(), path);
    RegistryValue value;
    ASSERT_EQ(key->enumValue(0, 100, 100, value), EnumStatus::Ok);
    EXPECT_EQ(value.name, L"Listen");
    EXPECT_EQ(value.line, 3u);
    ASSERT_EQ(key->enumValue(1, 100, 100, value), EnumStatus::Ok);
    EXPECT_EQ(value.number, 5u);
    EXPECT_EQ(value.line, 4u);
    EXPECT_EQ(key->description(), "");
    // 41 UTF-16 units with the terminator: 82 bytes.
    EXPECT_EQ(key->enumValue(2, 100, 81, value), EnumStatus::MoreData);
    EXPECT_EQ(key->description(), "line 5: the value takes more than 81 bytes");
    // The name limit includes the terminator: 4 leaves room for three characters, and "Long" has
    // four.
    EXPECT_EQ(key->enumValue(2, 4, 100, value), EnumStatus::MoreData);
    EXPECT_EQ(key->description(), "line 5: the name is longer than 3 characters");
    // A refused read consumes nothing; the same index succeeds once both limits are large enough.
    ASSERT_EQ(key->enumValue(2, 100, 100, value), EnumStatus::Ok);
    EXPECT_EQ(key->enumValue(3, 100, 100, value), EnumStatus::Malformed);
    // The message gives the line and the rule but does not repeat the offending value.
    EXPECT_EQ(key->description(), "line 6: dword value is not a decimal number from 0 to 4294967295");
    // The file goes on with another entry after the malformed line, but index 4 already reports
    // the end.
    EXPECT_EQ(key->enumValue(4, 100, 100, value), EnumStatus::NoMoreItems);
}

}  // namespace
