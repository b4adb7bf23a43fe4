// The pipeline's action rows, the console's factory and the request-level table name the same actions:
// a name added to one of them and not to the others fails here.

#include "commands/SessionCommands.h"
#include "console/CommandFactory.h"
#include "pipeline/ActionTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using cgictl::CommandMaker;

// A row marked Both counts for either maker, so a name that both tables offer is in the console's
// set and in the session's set alike.
std::set<std::string> rowsMadeBy(CommandMaker only) {
    std::set<std::string> names;
    for (const cgictl::ActionRow& row : cgictl::actionRows()) {
        if (row.maker == only || row.maker == CommandMaker::Both) names.insert(row.name);
    }
    return names;
}

TEST(ActionTable, NamesEachActionOnce) {
    std::set<std::string> names;
    for (const cgictl::ActionRow& row : cgictl::actionRows()) {
        // The second member of insert's result is false when the name was already there, which is
        // how a repeated row shows.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Compares addresses, not contents: findAction must return this very row of the table, so
        // an equal copy or another row of the same name fails.
        EXPECT_EQ(&cgictl::findAction(row.name), &row) << row.name;
    }
}

TEST(ActionTable, AgreesWithTheConsoleFactory) {
    const std::vector<std::string> listed = commandActionNames();
    const std::set<std::string> console(listed.begin(), listed.end());
    // The set drops repeats, so a name listed twice would pass the comparison below unnoticed; the
    // sizes differ in that case.
    EXPECT_EQ(console.size(), listed.size()) << "the console's factory lists a name twice";
    EXPECT_EQ(rowsMadeBy(CommandMaker::Console), console);
}

TEST(ActionTable, AgreesWithTheRequestLevelTable) {
    cgictl::CommandTable table;
    cgictl::addSessionCommands(table);
    const std::vector<std::string> listed = table.names();
    EXPECT_EQ(rowsMadeBy(CommandMaker::Session), std::set<std::string>(listed.begin(), listed.end()));
}

TEST(ActionTable, UnknownNamesAreQueuedPlainAndChecked) {
    // The lookup is exact: "gethosts" and "USERLOGIN" miss by case, "getHosts " by its trailing
    // blank.
    for (const char* name : {"", "gethosts", "getHosts ", "USERLOGIN", "servepdf"}) {
        const cgictl::ActionRow& row = cgictl::findAction(name);
        EXPECT_EQ(row.run, cgictl::ActionRun::Queued) << name;
        EXPECT_EQ(row.trace, cgictl::AnswerTrace::Plain) << name;
        EXPECT_EQ(row.values, cgictl::ValueCheck::Checked) << name;
    }
}

}  // namespace
