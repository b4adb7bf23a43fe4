// The closing suite covers every action: each name the console's action table or the command
// creator's table knows has its row. Its rows read as its script reads them, expressions in grep -E's
// grammar.

#include "commands/SessionCommands.h"
#include "console/CommandFactory.h"
#include "tests/support/SuiteRows.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::set<std::string> suiteRows() {
    std::set<std::string> actions;
    for (const quillon_test::SuiteRow& row : quillon_test::readSuiteRows(QUILLON_SUITE_ROWS)) {
        // An action may have several rows; the set folds them into one, so count() below gives 1
        // or 0.
        actions.insert(row.action);
    }
    return actions;
}

TEST(ClosingSuiteRows, EveryKnownActionHasARow) {
    const std::set<std::string> rows = suiteRows();
    // Fatal, with the path in the message: without rows, every action below would be reported as
    // missing.
    ASSERT_FALSE(rows.empty()) << QUILLON_SUITE_ROWS;
    cgictl::CommandTable table;
    // The table has to be filled before names() is asked, or the loop has nothing to compare.
    cgictl::addSessionCommands(table);
    for (const std::string& action : table.names()) {
        // Not fatal, so one run lists all the actions that lack a row. The check goes one way: a
        // row whose action neither table knows does not fail here.
        EXPECT_EQ(rows.count(action), 1u) << "no row for the request-level action " << action;
    }
    for (const std::string& action : commandActionNames()) {
        EXPECT_EQ(rows.count(action), 1u) << "no row for the console action " << action;
    }
}

// What grep -E says of each: the rows' expressions are written for it, not for another grammar.
TEST(ClosingSuiteRows, ExpressionsReadAsGrepReadsThem) {
    struct Case {
        const char* expression;
        const char* answer;
        bool matches;
    };
    // Backslashes are doubled for C++, so the first expression reaches the matcher as ^\{\}$. A
    // match may start anywhere unless anchored: a{2} finds the two adjacent letters in "baab" but
    // none in "bab".
    const Case cases[] = {
        {"^\\{\\}$", "{}", true},
        {"^\\{\\}$", "{\"Profiles\":[]}", false},
        {"^\\{\"Apps\":", "{\"Apps\":[]}", true},
        {"^-?[0-9]+$", "-1", true},
        {"^-?[0-9]+$", "12a", false},
        // Line by line: an anchor holds at each line's ends.
        {"^[0-9]+$", "head\n42\n", true},
        {"\"RPT_NAME\":\".+\\.pdf\"", "{\"RPT_NAME\":\"r1.pdf\"}", true},
        {"\"RPT_NAME\":\".+\\.pdf\"", "{\"RPT_NAME\":\"r1xpdf\"}", false},
        {"^201\\.[0-9]+\\.Corvane Endpoint Security_11\\.0\\.1\\.90$", "201.7.Corvane Endpoint Security_11.0.1.90",
         true},
        // GNU's operators.
        {"^\\w+\\b", "getHosts", true},
        {"a{2}", "baab", true},
        {"a{2}", "bab", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quillon_test::SuiteExpression(c.expression).matchesALine(c.answer), c.matches)
            << c.expression << " on " << c.answer;
    }
    // An unclosed bracket fails when the expression is built, so a broken row cannot pass for one
    // that merely does not match.
    EXPECT_THROW(quillon_test::SuiteExpression("a[b"), std::runtime_error);
}

std::vector<quillon_test::SuiteRow> rowsOf(const std::string& text) {
    const quillon_test::TempDirectory folder;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before readSuiteRows opens it.
    std::ofstream(folder.file("rows")) << text;
    return quillon_test::readSuiteRows(folder.file("rows"));
}

TEST(ClosingSuiteRows, EachKindReadsAsTheScriptChecksIt) {
    // Fields are parted by " | ": action, kind with its check, form, agent, session and poll;
    // trailing ones may be left out. The bar in "result=a|b" has no blanks around it and stays in
    // the value.
    const auto rows = rowsOf(
        "# a comment | json\n"
        "\n"
        "getDeviceCommands | error:Invalid deviceID: a [0-9]+-bit number | deviceID=x\n"
        "getPackageInfo | json>TYPE>LINK?STATUS=1 | packageID=@ID@ | Agent/1 | lab | result=a|b\n"
        "exportReport | head:application/pdf; charset='UTF-8'!environ | RPT_ID=1\n");
    // Five lines give three rows, as the comment and the blank line yield none. Fatal because the
    // rows are indexed below.
    ASSERT_EQ(rows.size(), 3u);

    const auto& refused = rows[0];
    EXPECT_EQ(refused.kind, "error");
    EXPECT_EQ(refused.contentType, "application/json");
    // The row's text is an expression for the message alone, so [0-9]+ accepts the 32. Other
    // members such as code may stand before the message, and blanks around the colons make no
    // difference.
    EXPECT_TRUE(refused.expected->matchesALine(
        R"({"action":"getDeviceCommands","error":{"code":87,"message":"Invalid deviceID: a 32-bit number"}})"));
    EXPECT_TRUE(refused.expected->matchesALine(
        R"({"action" : "getDeviceCommands", "error" : {"message" : "Invalid deviceID: a 32-bit number"}})"));
    // The message is matched whole, and the answer must be the action's own.
    EXPECT_FALSE(refused.expected->matchesALine(
        R"({"action":"getDeviceCommands","error":{"message":"Invalid deviceID: a 32-bit number; more"}})"));
    EXPECT_FALSE(refused.expected->matchesALine(
        R"({"action":"getHosts","error":{"message":"Invalid deviceID: a 32-bit number"}})"));

    // Each '>' after the kind starts a value to keep: TYPE without a condition, then LINK, whose
    // part after '?' splits at '=' into member STATUS and value 1.
    const auto& kept = rows[1];
    EXPECT_EQ(kept.kind, "json");
    EXPECT_TRUE(kept.expected->matchesALine(R"({"action" : "getPackageInfo", "TYPE" : "1"})"));
    // The action's name has to match to its closing quote; a longer name with the same start is
    // refused.
    EXPECT_FALSE(kept.expected->matchesALine(R"({"action" : "getPackageInfoX"})"));
    ASSERT_EQ(kept.keeps.size(), 2u);
    EXPECT_EQ(kept.keeps[1].key, "LINK");
    EXPECT_EQ(kept.keeps[1].member, "STATUS");
    EXPECT_EQ(kept.keeps[1].value, "1");
    EXPECT_EQ(kept.form, "packageID=@ID@");
    EXPECT_EQ(kept.agent, "Agent/1");
    EXPECT_EQ(kept.session, "lab");
    EXPECT_EQ(kept.poll, "result=a|b");

    const auto& served = rows[2];
    EXPECT_EQ(served.kind, "head");
    // The content type runs up to the '!', with its semicolon and quotes kept; what follows is the
    // unwanted text.
    EXPECT_EQ(served.contentType, "application/pdf; charset='UTF-8'");
    EXPECT_EQ(served.unwanted, "environ");
    // A head row carries no expression, so `expected` must be tested before it is dereferenced.
    EXPECT_FALSE(served.expected);

    // Both faults surface while the rows are read, before any answer is checked: first an unknown
    // kind, then an expression with an unclosed group.
    EXPECT_THROW(rowsOf("getHosts | xml |\n"), std::runtime_error);
    EXPECT_THROW(rowsOf("getHosts | text:^\\{( |\n"), std::runtime_error);
}

}  // namespace
