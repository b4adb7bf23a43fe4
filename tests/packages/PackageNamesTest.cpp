/*
 * Checks how a file name is read as that of a package: it is cut at its dots into parts, and the
 * parts are then accepted or refused together. The digit and link id checks are tried alone as
 * well, and so is the step that turns a free name into one without path separators or control
 * characters. All cases work on strings; no folder is needed.
 */
#include "packages/PackageFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cgictl::isPackageFileName;
using cgictl::splitPackageFileName;

const std::string kLinkId = "0123456789ABCDEF0123456789ABCDEF";

std::vector<std::string> split(const std::string& name) {
    std::vector<std::string> parts;
    splitPackageFileName(name, parts);
    return parts;
}

TEST(PackageFileName, SplitsAtTheFirstFiveDotsOnly) {
    EXPECT_EQ(split(kLinkId + ".1048576.12.345.1700000000.Agent_10.2.1"),
              (std::vector<std::string>{kLinkId, "1048576", "12", "345", "1700000000", "Agent_10.2.1"}));
    // Fewer dots give fewer parts, without padding or an error, so the caller has to look at the
    // count: one dot gives 2 parts, four dots give 5.
    EXPECT_EQ(split("readme.txt"), (std::vector<std::string>{"readme", "txt"}));
    EXPECT_EQ(split("a.b.c.d.e").size(), 5u);
}

TEST(PackageFileName, OnlyPublishedFormsAreReadAsPackages) {
    struct Case {
        std::string name;
        bool package;
    };
    const Case cases[] = {
        {kLinkId + ".1048576.12.345.1700000000.Agent_10.2.1", true},
        {kLinkId + ".0.-1.345.1700000000.Agent", true},
        {"notes.txt", false},
        {"a.b.c.d.e.f", false},
        {"0123456789abcdef0123456789abcdef.1.0.345.1700000000.Agent", false},  // lower-case link id
        {kLinkId + ".1x.0.345.1700000000.Agent", false},
        {kLinkId + ".1.0.34a.1700000000.Agent", false},
        {kLinkId + ".1.0.345.1700000000.", false},
        {kLinkId + ".1.0.345.1700000000.Ag\x01nt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPackageFileName(split(c.name)), c.package) << c.name;
}

TEST(PackageFileName, IdsAreCheckedBeforeTheyNameFiles) {
    EXPECT_TRUE(cgictl::isDecimalDigits("12"));
    // The last value is a full-width digit one: three bytes of UTF-8, none of them an ASCII digit.
    for (const char* bad : {"", "1/2", "-1", "1 ", "..", "１"}) EXPECT_FALSE(cgictl::isDecimalDigits(bad)) << bad;
    EXPECT_TRUE(cgictl::isLinkId(kLinkId));
    for (const std::string& bad : {std::string("../x"), kLinkId.substr(1), kLinkId + "0", std::string(32, 'a')}) {
        EXPECT_FALSE(cgictl::isLinkId(bad)) << bad;
    }
}

TEST(PackageFileName, NamesBecomeBare) {
    EXPECT_EQ(cgictl::bareName("Agent_10.2.1"), "Agent_10.2.1");
    EXPECT_EQ(cgictl::bareName("../etc/x\\y"), ".._etc_x_y");
    // Each control byte becomes one underscore, so "\r\n" gives two.
    EXPECT_EQ(cgictl::bareName("a\r\nb\x7f"), "a__b_");
    EXPECT_EQ(cgictl::bareName("Agent \xC3\xA9t\xC3\xA9"), "Agent \xC3\xA9t\xC3\xA9");
}

}  // namespace
