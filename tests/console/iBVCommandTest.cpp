/*
 * Pins down the exact bytes that iBVCommand writes for a command's rows and single values. Tests
 * fill the data through TestCommand, and the fixture's answer() renders it by both the common and
 * the row-wise writer and demands equal results. Single values or merged rows turn "data" from an
 * array into an object, and the cases walk through these combinations. Others cover failures,
 * which must leave the stream empty, the hooks that subclasses override, and the sorting of rows.
 */
#include "console/iBVCommand.h"

#include "records/FormattedJsonWriter.h"

#include "frame/Error.h"
#include "frame/StringAppendBuffer.h"
#include "pipeline/CGI.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// The blank line after the header separates it from the JSON body. The full answers below start
// with this text, while writeDataText leaves it out.
const std::string kHead = "Content-Type: application/json\r\n\r\n";
// Put into the target string beforehand, to show that the writer appends and does not overwrite.
const std::string kCookieLine = "Set-Cookie: SID=1; path=/\r\n";

// Exposes the command's working data the way a command class fills it.
class TestCommand : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    // Returned by reference, so tests assign to the command's own rows and see them reordered
    // after a sort.
    std::vector<iBVData>& Rows() { return rows; }
    BVAdvancedParams& Single() { return advancedParams; }
    void setRowsAsArray(bool v) { rowsAsArray = v; }
};

// Fields may be given in any order, because the answer lists them by name.
iBVData row(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> fields) {
    iBVData r;
    for (const auto& [name, text] : fields) r.addStringParam(name, text);
    return r;
}

class CommandAnswer : public ::testing::Test {
protected:
    // The command is already constructed when this body runs, yet its answers carry the action. It
    // therefore reads the parameter from the request later, and tests may still change or erase
    // it.
    CommandAnswer() { request.paramMap["action"] = {"getHosts"}; }

    // The common answer as writeAnswer builds it; the listings' straight writer must give the same
    // bytes, on a stream and straight into the session road's string after what it holds.
    std::string answer() {
        // The data is rendered three times from the same command, so writing must not use up or
        // alter the rows.
        std::ostringstream out;
        command.writeAnswer(out);
        std::ostringstream straight;
        command.writeRowsAnswer(straight);
        EXPECT_EQ(straight.str(), out.str());
        // The string is compared while the stream on it is still open and without a flush here, so
        // the buffer has to pass the bytes on by itself.
        std::string road = kCookieLine;
        StringAppendBuffer buffer(road);
        std::ostream toRoad(&buffer);
        command.writeRowsAnswer(toRoad);
        EXPECT_EQ(road, kCookieLine + out.str());
        return out.str();
    }

    // Declared before the command, which is built with its address.
    cgictl::CGI request;
    TestCommand command{&request};
};

// Rows are written as an array unless a command says otherwise, so an empty command gives an empty
// array, with the closing bracket on a line of its own.
TEST_F(CommandAnswer, EmptyAnswerIsFiveLines) {
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : [\n"
                            "    ]\n"
                            "}");
}

// With rows merged, "data" is an object even when there is nothing to put into it.
TEST_F(CommandAnswer, NoRowsMergedGiveAnEmptyObject) {
    command.setRowsAsArray(false);
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : {\n"
                            "    }\n"
                            "}");
}

// The first row is filled with b before A and still comes out as A, then b. Names keep their case.
TEST_F(CommandAnswer, RowsAsArrayListFieldsInNameOrder) {
    command.Rows() = {row({{L"b", L"1"}, {L"A", L"2"}}), row({{L"a", L"3"}})};
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : [\n"
                            "        {\n"
                            "            \"A\" : \"2\",\n"
                            "            \"b\" : \"1\"\n"
                            "        },\n"
                            "        {\n"
                            "            \"a\" : \"3\"\n"
                            "        }\n"
                            "    ]\n"
                            "}");
}

// A single value is enough to make "data" an object, although rows are still set to be an array.
// Without rows there is no "items" member. The number -1 is written as the text "-1".
TEST_F(CommandAnswer, SingleValuesWithoutRowsHaveNoItems) {
    command.Single().addStringParam(L"total", L"0");
    command.Single().addLongParam(L"page", -1);
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : {\n"
                            "        \"page\" : \"-1\",\n"
                            "        \"total\" : \"0\"\n"
                            "    }\n"
                            "}");
}

// With single values present the rows move under "items". The count is a plain value set here and
// is not derived from the rows.
TEST_F(CommandAnswer, SingleValuesThenRowArrayAsItems) {
    command.Single().addStringParam(L"count", L"2");
    command.Rows() = {row({{L"id", L"1"}}), row({{L"id", L"2"}})};
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : {\n"
                            "        \"count\" : \"2\",\n"
                            "        \"items\" : [\n"
                            "            {\n"
                            "                \"id\" : \"1\"\n"
                            "            },\n"
                            "            {\n"
                            "                \"id\" : \"2\"\n"
                            "            }\n"
                            "        ]\n"
                            "    }\n"
                            "}");
}

// Merged rows put their fields straight into "data", row by row, and a repeated name is written
// again, so "x" appears twice. The single values follow. "items" is still written because there
// are rows, but it stays empty since they were merged already.
TEST_F(CommandAnswer, MergedRowsRepeatMembersThenSingleValuesThenEmptyItems) {
    command.setRowsAsArray(false);
    command.Rows() = {row({{L"x", L"1"}, {L"y", L"a"}}), row({{L"x", L"2"}})};
    command.Single().addStringParam(L"count", L"2");
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : {\n"
                            "        \"x\" : \"1\",\n"
                            "        \"y\" : \"a\",\n"
                            "        \"x\" : \"2\",\n"
                            "        \"count\" : \"2\",\n"
                            "        \"items\" : [\n"
                            "        ]\n"
                            "    }\n"
                            "}");
}

// Without single values the merged form has no "items" member at all.
TEST_F(CommandAnswer, MergedRowsWithoutSingleValues) {
    command.setRowsAsArray(false);
    command.Rows() = {row({{L"x", L"1"}}), row({{L"x", L"2"}})};
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : {\n"
                            "        \"x\" : \"1\",\n"
                            "        \"x\" : \"2\"\n"
                            "    }\n"
                            "}");
}

TEST_F(CommandAnswer, TextEscapes) {
    // The literal is split after \x01 because a hex escape takes all hex digits that follow, and
    // c, a and f would be read as part of it. The newline and the control character come out as
    // escapes, and U+00E9 as the two UTF-8 bytes C3 A9.
    command.Rows() = {row({{L"t",
                            L"a\nb\x01"
                            L"caf\xe9"}})};
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : [\n"
                            "        {\n"
                            "            \"t\" : \"a\\nb\\u0001caf\xc3\xa9\"\n"
                            "        }\n"
                            "    ]\n"
                            "}");
}

TEST_F(CommandAnswer, ActionIsDecodedFromUtf8) {
    // The two bytes C3 A9 decode to the single character U+00E9.
    request.paramMap["action"] = {"get\xc3\xa9"};
    EXPECT_EQ(command.getAction(), L"get\xe9");
}

TEST_F(CommandAnswer, MissingActionWritesNothing) {
    // The command holds the address of this request, so erasing the entry here takes the action
    // away from it. Both writers must then throw before they write even the header.
    request.paramMap.erase("action");
    command.Rows() = {row({{L"id", L"1"}})};
    std::ostringstream out;
    EXPECT_THROW(command.writeAnswer(out), cgictl::Error::InvalidRequestError);
    EXPECT_THROW(command.writeRowsAnswer(out), cgictl::Error::InvalidRequestError);
    EXPECT_EQ(out.str(), "");
}

// A listing's rows are written one after another into a text sized from the first row: longer rows
// later, wide characters and escapes must not change a byte, whatever the stream.
TEST_F(CommandAnswer, ManyRowsOfUnevenLength) {
    command.Single().addLongParam(L"count", 3000);
    for (int i = 0; i < 3000; ++i) {
        // Kept in a variable so that the pointer passed to row() stays valid during the call.
        const std::wstring id = std::to_wstring(i);
        command.Rows().push_back(
            row({{L"id", id.c_str()},
                 {L"name", (std::wstring(static_cast<size_t>(i % 97), L'x') + L"\xe9\"\U0001F600").c_str()}}));
    }
    const std::string text = answer();
    // The answer must exceed 196608 bytes, which makes sure that the comparisons in answer() cover
    // a long text.
    EXPECT_GT(text.size(), 3u * 65536);
}

TEST_F(CommandAnswer, ObjectListsInRowsAreWrittenAsContainers) {
    iBVData listRow = row({{L"a", L"1"}});
    // param() gives a reference to the row's entry, so the assignments below change the row
    // itself.
    BVParam& list = listRow.param(L"list");
    list = BVParam(BVParam::kObjectList, false);
    // Two objects, the second without fields, to show that an empty one is still written as a pair
    // of braces.
    list.objects() = {{{L"k", BVParam()}}, {}};
    list.objects()[0][L"k"].SetValue(std::wstring(L"v"));
    // The braces copy listRow, so it has to be filled before this point.
    command.Rows() = {listRow};
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : [\n"
                            "        {\n"
                            "            \"a\" : \"1\",\n"
                            "            \"list\" : [\n"
                            "                {\n"
                            "                    \"k\" : \"v\"\n"
                            "                },\n"
                            "                {\n"
                            "                }\n"
                            "            ]\n"
                            "        }\n"
                            "    ]\n"
                            "}");
}

// The data is built before anything is sent, so an exception from the override leaves out even the
// header and the action.
TEST_F(CommandAnswer, FailureWhileBuildingLeavesTheStreamUntouched) {
    struct Failing : TestCommand {
        using TestCommand::TestCommand;
        // Replaces the step in which writeAnswer collects the data.
        void AddResponseData(bvjson::Object&, bool) override { throw std::runtime_error("boom"); }
    } failing(&request);
    std::ostringstream out;
    EXPECT_THROW(failing.writeAnswer(out), std::runtime_error);
    EXPECT_EQ(out.str(), "");
}

// The same "data" member as in a full answer, in an object of its own.
TEST_F(CommandAnswer, DataTextHasNoHeadAndNoAction) {
    command.Rows() = {row({{L"id", L"1"}})};
    std::ostringstream out;
    command.writeDataText(out);
    EXPECT_EQ(out.str(),
              "{\n"
              "    \"data\" : [\n"
              "        {\n"
              "            \"id\" : \"1\"\n"
              "        }\n"
              "    ]\n"
              "}");
}

TEST_F(CommandAnswer, PolicyDataComesFromTheOverride) {
    struct PolicyCommand : TestCommand {
        using TestCommand::TestCommand;
        // The override appends directly beside "action", so there is no "data" member and the row
        // set below does not appear. The value is a number, so 7 is written without quotes.
        void AddPolicyResponseData(bvjson::Object& answer, int policyId) override {
            answer.append(L"policyID", bvjson::Value(policyId));
        }
    } policy(&request);
    policy.Rows() = {row({{L"ignored", L"1"}})};
    std::ostringstream out;
    policy.writeAnswerWithPolicyData(out, 7);
    EXPECT_EQ(out.str(), kHead +
                             "{\n"
                             "    \"action\" : \"getHosts\",\n"
                             "    \"policyID\" : 7\n"
                             "}");
}

TEST_F(CommandAnswer, PolicyModeReachesMergedRowsOnly) {
    // The same locked value "5" goes into a row as N and into the single values as S, so any
    // difference in the output comes from the place it is written in.
    iBVData policyRow;
    policyRow.param(L"N") = BVParam(BVParam::kString, true);
    policyRow.param(L"N").SetValue(std::wstring(L"5"));
    policyRow.param(L"N").locked = true;
    BVAdvancedParams single;
    single.param(L"S") = policyRow.param(L"N");

    auto render = [&](bool asArray) {
        // Mode, rows and single values are all set anew, so the second rendering does not depend
        // on the first.
        command.setRowsAsArray(asArray);
        command.Rows() = {policyRow};
        command.Single() = single;
        bvjson::Document doc(rapidjson::kObjectType);
        bvjson::Object object(doc, doc.GetAllocator());
        // The second argument turns the policy mode on.
        command.AddResponseData(object, true);
        return bvjson::formattedText(doc);
    };
    // Merged, N becomes an object holding its lock as "1" and its value as "5". S is locked as
    // well but stays a plain text.
    EXPECT_EQ(render(false),
              "{\n"
              "    \"data\" : {\n"
              "        \"N\" : {\n"
              "            \"TQPRSS_Mnd\" : \"1\",\n"
              "            \"TQPRSS_Val\" : \"5\"\n"
              "        },\n"
              "        \"S\" : \"5\",\n"
              "        \"items\" : [\n"
              "        ]\n"
              "    }\n"
              "}");
    // As array items the rows ignore the policy mode, so N is a plain "5" here too.
    EXPECT_EQ(render(true),
              "{\n"
              "    \"data\" : {\n"
              "        \"S\" : \"5\",\n"
              "        \"items\" : [\n"
              "            {\n"
              "                \"N\" : \"5\"\n"
              "            }\n"
              "        ]\n"
              "    }\n"
              "}");
}

TEST_F(CommandAnswer, ArrayDataAppendsOneObjectPerRecord) {
    bvjson::Document doc(rapidjson::kObjectType);
    bvjson::Object object(doc, doc.GetAllocator());
    // Created before the call, so that the Debug message with the number of records is captured.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // The list goes into the given object under its own name, without a "data" level. The record
    // without fields gives an empty object and keeps its place.
    command.AddArrayData(L"devices", {row({{L"id", L"1"}}), iBVData()}, object);
    EXPECT_TRUE(trace.contains("AddArrayData dataArray=2"));
    // An empty list still writes its name with an empty array.
    command.AddArrayData(L"none", {}, object);
    EXPECT_EQ(bvjson::formattedText(doc),
              "{\n"
              "    \"devices\" : [\n"
              "        {\n"
              "            \"id\" : \"1\"\n"
              "        },\n"
              "        {\n"
              "        }\n"
              "    ],\n"
              "    \"none\" : [\n"
              "    ]\n"
              "}");
}

// Sorting: stable, by the lower-cased text, either direction.
std::vector<std::wstring> idsAfterSort(TestCommand& command, const std::string& field, bool ascending) {
    // Sorts the command's own rows in place, so a later answer() shows them in the new order.
    command.sortRows(field, ascending);
    std::vector<std::wstring> ids;
    for (auto& r : command.Rows()) ids.push_back(r.getValue(L"id"));
    return ids;
}

TEST_F(CommandAnswer, SortIsStableOnLowerCasedKeys) {
    struct Case {
        bool ascending;
        std::vector<std::wstring> ids;
    };
    // Lower-cased, the keys of ids 1, 2 and 3 are b, a and a. Ascending gives 2, 3, 1. Descending
    // gives 1, 2, 3 and not 1, 3, 2, because equal keys keep their input order in both directions.
    const Case cases[] = {{true, {L"2", L"3", L"1"}}, {false, {L"1", L"2", L"3"}}};
    for (const auto& c : cases) {
        // Filled again for each direction, since the previous sort has reordered the rows.
        command.Rows() = {row({{L"id", L"1"}, {L"k", L"b"}}), row({{L"id", L"2"}, {L"k", L"A"}}),
                          row({{L"id", L"3"}, {L"k", L"a"}})};
        EXPECT_EQ(idsAfterSort(command, "k", c.ascending), c.ids) << c.ascending;
    }
}

TEST_F(CommandAnswer, SortByMissingFieldKeepsOrderAndAddsTheField) {
    // The first row has no k and the second an empty one. Both count as empty text, so they tie
    // and stay in place, and the sort leaves an empty k in the first row, which the answer then
    // shows.
    command.Rows() = {row({{L"id", L"2"}}), row({{L"id", L"1"}, {L"k", L""}})};
    EXPECT_EQ(idsAfterSort(command, "k", false), (std::vector<std::wstring>{L"2", L"1"}));
    EXPECT_EQ(answer(), kHead +
                            "{\n"
                            "    \"action\" : \"getHosts\",\n"
                            "    \"data\" : [\n"
                            "        {\n"
                            "            \"id\" : \"2\",\n"
                            "            \"k\" : \"\"\n"
                            "        },\n"
                            "        {\n"
                            "            \"id\" : \"1\",\n"
                            "            \"k\" : \"\"\n"
                            "        }\n"
                            "    ]\n"
                            "}");
}

TEST_F(CommandAnswer, SortComparesByCharacterCodeAfterLowerCasing) {
    // "Z" is compared as "z", code 7A, and so follows "_", code 5F. Without lower-casing it would
    // be 5A and come first.
    command.Rows() = {row({{L"id", L"1"}, {L"k", L"_"}}), row({{L"id", L"2"}, {L"k", L"Z"}}),
                      row({{L"id", L"3"}, {L"k", L"\xe9"}}), row({{L"id", L"4"}, {L"k", L"10"}}),
                      row({{L"id", L"5"}, {L"k", L"9"}})};
    // "10" < "9" < "_" < "z" < U+00E9: text order, not numeric order.
    EXPECT_EQ(idsAfterSort(command, "k", true), (std::vector<std::wstring>{L"4", L"5", L"1", L"2", L"3"}));
}

}  // namespace
