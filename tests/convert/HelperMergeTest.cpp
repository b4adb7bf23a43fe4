// The merge of stored and imported settings: new's structure and values, old's locks.

#include <gtest/gtest.h>

#include <string>

#include "convert/BVComToXML.h"
#include "convert/JsonValue.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

// {"TQPRSS_Mnd":locked,"TQPRSS_Val":value}
std::string setting(bool locked, const std::string& value) {
    // The value is pasted in as raw JSON, so a text must bring its own quotes: setting(true,
    // R"("a")") gives {"TQPRSS_Mnd":true,"TQPRSS_Val":"a"}.
    return std::string(R"({"TQPRSS_Mnd":)") + (locked ? "true" : "false") + R"(,"TQPRSS_Val":)" + value + "}";
}

// An item of a section whose payload holds a PayloadIdentifier and one setting x.
std::string item(bool locked, const std::string& id, const std::string& x) {
    // The one flag goes to three places: the item itself, its identifier and x. An expected item
    // therefore shows whether the old lock was carried over at each of these levels.
    return setting(
        locked, R"({"PayloadIdentifier":)" + setting(locked, "\"" + id + "\"") + R"(,"x":)" + setting(locked, x) + "}");
}

// Comparing written text rather than trees makes member order part of the check. Both documents
// stay alive until the result has been written.
std::string merged(const std::string& oldText, const std::string& newText) {
    JsonDocument oldValue;
    JsonDocument newValue;
    parseJson(oldText, oldValue);
    parseJson(newText, newValue);
    return writeJson(mergeHelperJSONs(oldValue, newValue));
}

// The three texts are complete JSON values; what is printed when a case fails.
struct MergeCase {
    const char* what;
    std::string oldText;
    std::string newText;
    std::string expected;
};

class HelperMergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(HelperMergeTest, KeepsOldLocksOnNewValues) {
    EXPECT_EQ(merged(GetParam().oldText, GetParam().newText), GetParam().expected) << GetParam().what;
}

// In the pairing case the old items stand in the order id1, id2, id9 and the new ones in id2, id3,
// id1. The result follows the new order and values: id2 and id1 take the old lock, id3 has no
// partner and stays unlocked, and id9 disappears. Items without an identifier are not paired by
// position, so the lone old lock is lost there. A lock does survive a change of the value's type,
// as from object to text. Tests are named by index because the descriptions hold spaces and
// commas, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, HelperMergeTest,
    testing::Values(
        MergeCase{"lock kept, value new", R"({"s":)" + setting(true, R"("a")") + "}",
                  R"({"s":)" + setting(false, R"("b")") + "}", R"({"s":)" + setting(true, R"("b")") + "}"},
        MergeCase{"old-only dropped, new-only kept, new's order",
                  R"({"a":)" + setting(true, "1") + R"(,"o":)" + setting(true, "2") + "}",
                  R"({"n":)" + setting(false, "3") + R"(,"a":)" + setting(false, "4") + "}",
                  R"({"n":)" + setting(false, "3") + R"(,"a":)" + setting(true, "4") + "}"},
        MergeCase{
            "items paired by PayloadIdentifier",
            "[" + item(true, "id1", "1") + "," + item(true, "id2", "2") + "," + item(true, "id9", "9") + "]",
            "[" + item(false, "id2", "20") + "," + item(false, "id3", "30") + "," + item(false, "id1", "10") + "]",
            "[" + item(true, "id2", "20") + "," + item(false, "id3", "30") + "," + item(true, "id1", "10") + "]"},
        MergeCase{"one old item serves two new ones", "[" + item(true, "id", "1") + "]",
                  "[" + item(false, "id", "2") + "," + item(false, "id", "3") + "]",
                  "[" + item(true, "id", "2") + "," + item(true, "id", "3") + "]"},
        MergeCase{"items without identifier come from new", "[" + setting(true, R"("a")") + "]",
                  "[" + setting(false, R"("b")") + "]", "[" + setting(false, R"("b")") + "]"},
        MergeCase{"object in old, string in new", R"({"s":)" + setting(true, R"({"k":1})") + "}",
                  R"({"s":)" + setting(false, R"("t")") + "}", R"({"s":)" + setting(true, R"("t")") + "}"},
        MergeCase{"booleans not under TQPRSS_Mnd take new",
                  R"({"s":)" + setting(true, "false") + R"(,"TQPRSS_ValConcatArray":true})",
                  R"({"s":)" + setting(false, "true") + R"(,"TQPRSS_ValConcatArray":false})",
                  R"({"s":)" + setting(true, "true") + R"(,"TQPRSS_ValConcatArray":false})"},
        MergeCase{"types differ or null: new", R"({"i":1,"n":null,"r":2})", R"({"i":1.5,"n":true,"r":null})",
                  R"({"i":1.5,"n":true,"r":null})"}),
    [](const testing::TestParamInfo<MergeCase>& info) { return "case" + std::to_string(info.index); });

// With a repeated name the index is that of the first occurrence, here 1 and not 2; -1 means
// absent.
TEST(HelperMerge, FindsMembersAndFieldTexts) {
    JsonDocument doc;
    parseJson(R"({"a":1,"b":2,"b":3})", doc);
    EXPECT_EQ(findMemberIndex("b", doc), 1);
    EXPECT_EQ(findMemberIndex("c", doc), -1);

    // The search goes down through objects and arrays. The field may hold its text inside a
    // setting or an array, where an empty first string is passed over for "z". A number under
    // TQPRSS_Val ends the search with an empty result, although a later field has text, while
    // {"v":2} lets it go on to "later". A bare string equal to the field name is not a field.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"p":{"PayloadIdentifier":{"TQPRSS_Mnd":false,"TQPRSS_Val":"id"}}})", "id"},
        {R"([{"x":"no"},{"PayloadIdentifier":["","z"]}])", "z"},
        {R"({"PayloadIdentifier":{"TQPRSS_Val":1},"b":{"PayloadIdentifier":"later"}})", ""},
        {R"({"a":{"PayloadIdentifier":{"v":2}},"b":{"PayloadIdentifier":"later"}})", "later"},
        {R"("PayloadIdentifier")", ""},
        {R"({"x":"y"})", ""},
    };
    for (const auto& c : cases) {
        parseJson(std::string(c.json), doc);
        EXPECT_EQ(findFieldText(doc, "PayloadIdentifier"), c.text) << c.json;
    }
}

TEST(HelperMerge, AFailedLevelIsLoggedOnceAndRaises) {
    // A value nested deeper than any JSON text can hold: the merge refuses it at the level where it arises.
    JsonDocument deep;
    JsonValue inner(true);
    // AddMember and the assignment both move in rapidjson, leaving the source null, so wrapping
    // 300 times copies no subtree. The result is 300 nested objects, beyond the 256 levels named
    // in the error.
    for (int i = 0; i < 300; ++i) {
        JsonValue outer(rapidjson::kObjectType);
        outer.AddMember("x", inner, deep.GetAllocator());
        inner = outer;
    }
    // The cast selects the assignment of a plain value, which moves the tree under the document's
    // root. Its nodes came from this document's allocator and so live as long as deep does.
    static_cast<JsonValue&>(deep) = inner;

    quillon_test::TraceCapture trace(cctrace::Level::Error);
    try {
        mergeHelperJSONs(deep, deep);
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "no error";
    } catch (const HelperJsonMergeError& error) {
        EXPECT_STREQ(
            error.what(),
            "Error during merging of two jsons: std::runtime_error: helper JSON nested deeper than 256 levels");
    }
    const auto texts = trace.texts();
    // Two lines in total mean that the outer levels pass the error on without logging it again.
    // The assertion also guards the two index accesses that follow.
    ASSERT_EQ(texts.size(), 2u) << trace.joined();
    EXPECT_NE(texts[0].find("Error during merging of two jsons: std::runtime_error: "), std::string::npos);
    EXPECT_NE(texts[1].find("Attempting to return new version of json with every TQPRSS_Mnd set to false at least..."),
              std::string::npos);
}

}  // namespace
}  // namespace bvclient
