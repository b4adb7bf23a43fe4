#include "fastcgi_transport/CertificateFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "cctool/UniqueFd.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// An application folder held open, as its owner holds the one it locked, with a file of someone else's beside it
// that nothing written into the folder may reach.
struct HeldFolder {
    quillon_test::TempDirectory root;
    std::string path = root.file("app");
    std::string outside = root.file("outside");
    cctool::UniqueFd fd;

    HeldFolder() {
        fs::create_directory(path);
        fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::ofstream(outside) << "someone else's";
        ::chmod(outside.c_str(), 0600);
    }
    std::string certificate() const { return path + "/fastcgi-cert.pem"; }
    std::string temporary() const { return path + "/fastcgi-cert.pem.tmp"; }
    cgictl::CertificateFile file() const {
        return {fd.get(), "fastcgi-cert.pem", "fastcgi-cert.pem.tmp", certificate()};
    }
};

// What lies at the certificate's names when it is written: whatever it is, the file written is a new regular file
// of the folder held, 0644, and nothing outside it is written, made or given another mode.
TEST(CertificateFileTest, WhateverLiesAtItsNamesTheCertificateIsANewFileOfTheFolderHeld) {
    struct Case {
        const char* what;
        std::function<void(const HeldFolder&)> plant;
        const char* error;  // the reason after the path; empty: written
    };
    const Case cases[] = {
        {"nothing", [](const HeldFolder&) {}, ""},
        {"an earlier certificate", [](const HeldFolder& f) { std::ofstream(f.certificate()) << "stale"; }, ""},
        {"a link at the certificate's name",
         [](const HeldFolder& f) { fs::create_symlink(f.outside, f.certificate()); }, ""},
        {"a link at the temporary name", [](const HeldFolder& f) { fs::create_symlink(f.outside, f.temporary()); }, ""},
        {"a dangling link at the temporary name",
         [](const HeldFolder& f) { fs::create_symlink(f.root.file("made-through-a-link"), f.temporary()); }, ""},
        // A hard link: a file written into in place would carry the certificate to its other name.
        {"another name of someone else's file at the temporary name",
         [](const HeldFolder& f) { fs::create_hard_link(f.outside, f.temporary()); }, ""},
        {"a file left at the temporary name", [](const HeldFolder& f) { std::ofstream(f.temporary()) << "half"; }, ""},
        {"an empty folder at the temporary name", [](const HeldFolder& f) { fs::create_directory(f.temporary()); }, ""},
        {"a folder that holds a file at the temporary name",
         [](const HeldFolder& f) {
             std::ofstream(f.certificate()) << "stale";
             fs::create_directory(f.temporary());
             std::ofstream(f.temporary() + "/kept") << "kept";
         },
         "fastcgi-cert.pem.tmp: Directory not empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeldFolder folder;
        c.plant(folder);
        try {
            cgictl::writeCertificateFile(folder.file(), kPem);
            EXPECT_EQ(*c.error, '\0') << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(),
                      "can't write the certificate file " + folder.certificate() + ": " + folder.path + "/" + c.error);
        }
        EXPECT_EQ(quillon_test::readFile(folder.outside), "someone else's");
        struct stat info {};
        ASSERT_EQ(::stat(folder.outside.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_FALSE(fs::exists(folder.root.file("made-through-a-link")));
        if (*c.error != '\0') {
            EXPECT_EQ(quillon_test::readFile(folder.certificate()), "stale");
            EXPECT_EQ(quillon_test::readFile(folder.temporary() + "/kept"), "kept");
            continue;
        }
        ASSERT_EQ(::lstat(folder.certificate().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        EXPECT_EQ(quillon_test::readFile(folder.certificate()), kPem);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.temporary())));
    }
}

// The folder renamed (or removed) under the process after its lock: the file goes into the folder held, never into
// what the path names now.
TEST(CertificateFileTest, TheFileLandsInTheFolderHeldWhateverItsPathNamesNow) {
    const HeldFolder renamed;
    fs::rename(renamed.path, renamed.root.file("app.moved"));
    fs::create_directory(renamed.path);
    cgictl::writeCertificateFile(renamed.file(), kPem);
    EXPECT_EQ(quillon_test::readFile(renamed.root.file("app.moved/fastcgi-cert.pem")), kPem);
    EXPECT_TRUE(fs::is_empty(renamed.path));

    const HeldFolder removed;
    fs::remove(removed.path);
    try {
        cgictl::writeCertificateFile(removed.file(), kPem);
        FAIL() << "written into a removed folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(),
                  "can't write the certificate file " + removed.certificate() + ": No such file or directory");
    }
    EXPECT_FALSE(fs::exists(removed.path));
}

}  // namespace
