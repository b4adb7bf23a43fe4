// The closing suite covers every action: each name the console's action table or the command
// creator's table knows has its row.

#include "commands/SessionCommands.h"
#include "console/CommandFactory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

std::set<std::string> suiteRows() {
    std::ifstream rows(QUILLON_SUITE_ROWS);
    std::set<std::string> actions;
    std::string line;
    while (std::getline(rows, line)) {
        const std::string action = line.substr(0, line.find('|'));
        const auto first = action.find_first_not_of(' ');
        if (first == std::string::npos || action[first] == '#') continue;
        actions.insert(action.substr(first, action.find_last_not_of(' ') - first + 1));
    }
    return actions;
}

TEST(ClosingSuiteRows, EveryKnownActionHasARow) {
    const std::set<std::string> rows = suiteRows();
    ASSERT_FALSE(rows.empty()) << QUILLON_SUITE_ROWS;
    cgictl::CommandTable table;
    cgictl::addSessionCommands(table);
    for (const std::string& action : table.names()) {
        EXPECT_EQ(rows.count(action), 1u) << "no row for the request-level action " << action;
    }
    for (const std::string& action : commandActionNames()) {
        EXPECT_EQ(rows.count(action), 1u) << "no row for the console action " << action;
    }
}

}  // namespace
