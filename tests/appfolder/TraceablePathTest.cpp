/*
 * Pins down which parts of a path traceablePath() shortens: a whole part of 32 uppercase
 * hexadecimal digits becomes its first four characters and an ellipsis, wherever it stands, and
 * the other paths tried come back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "appfolder/TraceablePath.h"

namespace {

TEST(TraceablePath, ASessionIdInAPathShowsItsFirstFourCharactersOnly) {
    const std::string sid = "B9B648AFE9DFE44934E6107D742355B4";
    struct Case {
        std::string path;
        std::string shown;
    };
    // `\xe2\x80\xa6` is the ellipsis in UTF-8. The near misses each break one condition: with a 0
    // appended the part has 33 characters, `sid.substr(1)` has 31, one is in lower case and one
    // goes on with a suffix.
    const Case cases[] = {
        {"/var/lib/CorvaneLab/Quillon/SidStorage/" + sid, "/var/lib/CorvaneLab/Quillon/SidStorage/B9B6\xe2\x80\xa6"},
        {"/data/SidStorage/" + sid + "/chart5.png", "/data/SidStorage/B9B6\xe2\x80\xa6/chart5.png"},
        {"/data/SidStorage/" + sid + "/", "/data/SidStorage/B9B6\xe2\x80\xa6/"},
        {sid, "B9B6\xe2\x80\xa6"},
        {sid + "/" + sid, "B9B6\xe2\x80\xa6/B9B6\xe2\x80\xa6"},
        // Not a session id: kept whole.
        {"/data/" + sid + "0/x", "/data/" + sid + "0/x"},
        {"/data/" + sid.substr(1) + "/x", "/data/" + sid.substr(1) + "/x"},
        {"/data/b9b648afe9dfe44934e6107d742355b4/x", "/data/b9b648afe9dfe44934e6107d742355b4/x"},
        {"/PublishedPackage/" + sid + ".0.-1.10/setup.exe", "/PublishedPackage/" + sid + ".0.-1.10/setup.exe"},
        {"", ""},
        {"/", "/"},
        {"relative/name.pdf", "relative/name.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cgictl::traceablePath(c.path), c.shown) << c.path;
    }
}

}  // namespace
