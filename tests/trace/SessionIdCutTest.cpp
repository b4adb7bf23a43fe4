#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trace/SessionIdCut.h"

namespace {

const std::string kId = "B9B6A1C2D3E4F5061728394A5B6C7D8E";
const std::string kCut = "B9B6\xe2\x80\xa6";

// Whatever wrote the text: an administration server's error description, a file system error, quillon itself.
TEST(SessionIdCut, EverySessionIdInATextIsCut) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {kId, kCut},
        {"[tag_ComDescription*] = cannot write /s/SidStorage/" + kId + "/data3.xml\n",
         "[tag_ComDescription*] = cannot write /s/SidStorage/" + kCut + "/data3.xml\n"},
        {"SID=" + kId + "; path \"" + kId + ".tmp\"", "SID=" + kCut + "; path \"" + kCut + ".tmp\""},
        {"a\n" + kId + "\nb", "a\n" + kCut + "\nb"},
        {"0123456789ABCDEF0123456789ABCDEF01234567 then " + kId,
         "0123456789ABCDEF0123456789ABCDEF01234567 then " + kCut},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cctrace::cutSessionIds(c.text), std::optional<std::string>(c.shown)) << c.text;
    }
}

// Only a run of exactly 32 upper-case hexadecimal digits standing alone is taken for an id.
TEST(SessionIdCut, TextsWithoutASessionIdAreLeftAsTheyAre) {
    const std::string texts[] = {
        "",
        "Request finished.",
        kId.substr(1),
        kId + "0",
        "x" + kId,
        kId + "g",
        "b9b6a1c2d3e4f5061728394a5b6c7d8e",
        "{B9B6A1C2-D3E4-F506-1728-394A5B6C7D8E}",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(cctrace::cutSessionIds(text), std::nullopt) << text;
    }
}

}  // namespace
