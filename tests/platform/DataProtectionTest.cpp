/*
 * Checks that data encrypted under a key file comes back unchanged, and that it is refused
 * whenever the blob, the key or the key file's permissions are wrong. Each fixture test creates
 * its own key in a temporary folder, then passes data through protectData and unprotectData.
 * Failures are told apart by errno, and the output must be empty after a refused blob. The last
 * tests run the command-line tool as a separate process and check that its hexadecimal output and
 * its key file fit the same functions.
 */
#include "platform/dpapi/DataProtection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDirectory.h"

namespace {

using platform::dpapi::createKeyFile;
using platform::dpapi::protectData;
using platform::dpapi::unprotectData;

class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(createKeyFile(keyFile)); }

    quillon_test::TempDirectory folder;
    // Built from the folder, which therefore has to be declared first.
    std::string keyFile = folder.file("quillon.key");
    // UTF-16LE text with a zero in every second byte, so code that treated it as a C string would
    // cut it short.
    const std::vector<uint8_t> plain{'s', 0, 'e', 0, 'c', 0, 0xE4, 0};
};

TEST_F(DataProtectionTest, RoundTripWithAFreshNonceEachTime) {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    ASSERT_TRUE(protectData(plain, first, keyFile));
    ASSERT_TRUE(protectData(plain, second, keyFile));
    EXPECT_NE(first, second);
    // Four bytes of magic, twelve of nonce, the text at its own length and a tag of sixteen: 40
    // bytes for these eight.
    EXPECT_EQ(first.size(), 4 + 12 + plain.size() + 16);
    for (const auto& blob : {first, second}) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(unprotectData(blob, out, keyFile));
        EXPECT_EQ(out, plain);
    }
    std::vector<uint8_t> empty;
    ASSERT_TRUE(protectData({}, empty, keyFile));
    // Filled beforehand, so that success with an empty text has to clear it.
    std::vector<uint8_t> out{1};
    EXPECT_TRUE(unprotectData(empty, out, keyFile));
    EXPECT_TRUE(out.empty());
}

TEST_F(DataProtectionTest, FailuresSetErrno) {
    std::vector<uint8_t> blob;
    ASSERT_TRUE(protectData(plain, blob, keyFile));
    const std::string otherKey = folder.file("other.key");
    ASSERT_TRUE(createKeyFile(otherKey));
    // Flips one bit in a copy. By the layout of the blob, offset 0 lies in the magic, 5 in the
    // nonce, 17 in the text and the last byte in the tag.
    auto flipped = [&blob](std::size_t at) {
        std::vector<uint8_t> copy = blob;
        copy[at] ^= 1;
        return copy;
    };
    // EINVAL stands for a blob of the wrong form, EBADMSG for one that fails authentication. The
    // truncated case keeps 31 bytes, one fewer than the 32 that even an empty text needs.
    const struct {
        const char* what;
        std::vector<uint8_t> blob;
        std::string keyFile;
        int error;
    } cases[] = {
        {"wrong key", blob, otherKey, EBADMSG},
        {"altered magic", flipped(0), keyFile, EINVAL},
        {"altered nonce", flipped(5), keyFile, EBADMSG},
        {"altered text", flipped(17), keyFile, EBADMSG},
        {"altered tag", flipped(blob.size() - 1), keyFile, EBADMSG},
        {"truncated", std::vector<uint8_t>(blob.begin(), blob.begin() + 31), keyFile, EINVAL},
        {"no key file", blob, folder.file("missing.key"), ENOENT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out{9};
        // Reset so that a value left by an earlier case can't satisfy the check.
        errno = 0;
        EXPECT_FALSE(unprotectData(c.blob, out, c.keyFile)) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST_F(DataProtectionTest, KeyFileMustBeTheOwnersAloneAndWellFormed) {
    std::vector<uint8_t> blob;
    ASSERT_TRUE(protectData(plain, blob, keyFile));
    std::vector<uint8_t> out;
    // Each mode grants something to the group or to others; one such bit is enough for a refusal.
    for (mode_t mode : {0640, 0604, 0660}) {
        ::chmod(keyFile.c_str(), mode);
        errno = 0;
        EXPECT_FALSE(unprotectData(blob, out, keyFile)) << std::oct << mode;
        EXPECT_EQ(errno, EPERM);
    }
    ::chmod(keyFile.c_str(), 0400);
    EXPECT_TRUE(unprotectData(blob, out, keyFile));

    const std::string link = folder.file("link.key");
    // The target itself was accepted just above, so the refusal is due to the link alone.
    ASSERT_EQ(::symlink(keyFile.c_str(), link.c_str()), 0);
    EXPECT_FALSE(unprotectData(blob, out, link));
    EXPECT_EQ(errno, EPERM);

    // Too short, the right length without hexadecimal digits, one character too long, and empty.
    const std::string malformed[] = {"abc\n", std::string(64, 'z') + "\n", std::string(64, 'a') + "x\n", ""};
    for (const auto& content : malformed) {
        const std::string bad = folder.file("bad.key");
        std::ofstream(bad, std::ios::trunc) << content;
        ::chmod(bad.c_str(), 0600);
        errno = 0;
        EXPECT_FALSE(unprotectData(blob, out, bad)) << content;
        EXPECT_EQ(errno, EINVAL) << content;
    }
}

TEST_F(DataProtectionTest, ExistingKeyFileIsNeverReplaced) {
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    errno = 0;
    EXPECT_FALSE(createKeyFile(keyFile));
    EXPECT_EQ(errno, EEXIST);
}

// The tool's output, stored as SSPUserData, decrypts to the UTF-16LE text of its input.
TEST_F(DataProtectionTest, ProtectToolOutputDecrypts) {
    // The octal escapes are the two UTF-8 bytes of one letter, which becomes the single unit 0xE4
    // below. The final newline is not part of the secret, so twelve bytes are expected.
    const std::string command = std::string("printf 'S3cr\\303\\244t\\n' | ") + QUILLON_PROTECT_TOOL + " --key-file " +
                                keyFile + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(WEXITSTATUS(::pclose(pipe)), 0);
    ASSERT_TRUE(read);
    std::string hex(line);
    ASSERT_EQ(hex.back(), '\n');
    hex.pop_back();
    std::vector<uint8_t> blob;
    // Two digits make one byte.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        blob.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(unprotectData(blob, out, keyFile));
    EXPECT_EQ(out, (std::vector<uint8_t>{'S', 0, '3', 0, 'c', 0, 'r', 0, 0xE4, 0, 't', 0}));
}

TEST(ProtectTool, CreatesTheKeyFileBesideTheSettingsFile) {
    quillon_test::TempDirectory folder;
    const std::string command = "echo secret | QUILLON_SETTINGS=" + folder.file("quillon.conf") + " " +
                                QUILLON_PROTECT_TOOL + " --create-key >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("quillon.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Without --create-key a missing key file is an error, not a reason to make one.
    const std::string withoutKey = "echo secret | " + std::string(QUILLON_PROTECT_TOOL) + " --key-file " +
                                   folder.file("none.key") + " >/dev/null 2>&1";
    EXPECT_NE(WEXITSTATUS(std::system(withoutKey.c_str())), 0);
}

}  // namespace
