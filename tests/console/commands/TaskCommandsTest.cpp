/*
 * Runs the console's task actions through the fixture's client and compares the answers as exact
 * text or by the hosts they list. Each test starts with a logged-in session and a cleared call
 * journal, so it can also check which server method ran, with what arguments and on which server.
 * Requests that must fail go to executeCommand with a stream of their own, which shows that
 * nothing was written before the exception.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

#include <boost/lexical_cast.hpp>

namespace console_test {
namespace {

class TaskCommands : public ConsoleTest {
public:
    // Login comes first and the journal is cleared last, so entries from logging in cannot mix
    // with those a test looks for.
    TaskCommands() {
        login();
        orvoaut::enableJournal(true);
        orvoaut::clearJournal();
    }
    ~TaskCommands() override { orvoaut::resetTestSupport(); }

    // The journalled calls of `method`, as "arguments@server".
    static std::vector<std::string> calls(const std::string& method) {
        // Entries keep the journal's order and the method name must match exactly. A method that
        // was not called gives an empty list, which TaskIdIsRequired relies on.
        std::vector<std::string> found;
        for (const auto& entry : orvoaut::journal())
            if (entry.method == method) found.push_back(entry.arguments + "@" + entry.server);
        return found;
    }
};

// The state codes are ordered as text, not as numbers, so "16" stands before "2" and "64" before
// "8". A state with a zero count is still written.
TEST_F(TaskCommands, StateCountsInTheRecordsNameOrder) {
    EXPECT_EQ(run({{"action", "getTaskStat"}, {"id", "TSK-1"}}), kJsonHead +
                                                                     "{\n"
                                                                     "    \"action\" : \"getTaskStat\",\n"
                                                                     "    \"data\" : {\n"
                                                                     "        \"1\" : \"0\",\n"
                                                                     "        \"16\" : \"1\",\n"
                                                                     "        \"2\" : \"0\",\n"
                                                                     "        \"32\" : \"0\",\n"
                                                                     "        \"4\" : \"1\",\n"
                                                                     "        \"64\" : \"0\",\n"
                                                                     "        \"8\" : \"0\"\n"
                                                                     "    }\n"
                                                                     "}");
}

// Group 0 stands for the root group of the keyed server: a negative or missing id asks for it too.
TEST_F(TaskCommands, TaskListOfTheRootGroup) {
    // One expected text serves the three requests below, so a negative, a missing and a zero id
    // must give byte for byte the same answer.
    const std::string rootList = kJsonHead +
                                 "{\n"
                                 "    \"action\" : \"getTasks\",\n"
                                 "    \"data\" : {\n"
                                 "        \"count\" : \"2\",\n"
                                 "        \"items\" : [\n"
                                 "            {\n"
                                 "                \"DisplayName\" : \"Update anti-virus bases\",\n"
                                 "                \"TASKID_PRODUCT_NAME\" : \"1200\",\n"
                                 "                \"TASKID_VERSION\" : \"11.0.1.90\",\n"
                                 "                \"TASK_NAME\" : \"tq_updater\",\n"
                                 "                \"TASK_UNIQUE_ID\" : \"TSK-1\"\n"
                                 "            },\n"
                                 "            {\n"
                                 "                \"DisplayName\" : \"Weekly protection report\",\n"
                                 "                \"TASKID_PRODUCT_NAME\" : \"1093\",\n"
                                 "                \"TASKID_VERSION\" : \"1.0.0.0\",\n"
                                 "                \"TASK_NAME\" : \"TQSRV_TSK_EMAIL_REPORT\",\n"
                                 "                \"TASK_UNIQUE_ID\" : \"TSK-4\"\n"
                                 "            }\n"
                                 "        ]\n"
                                 "    }\n"
                                 "}";
    EXPECT_EQ(run({{"action", "getTasks"}, {"id", "-5"}}), rootList);
    EXPECT_EQ(run({{"action", "getTasks"}}), rootList);
    EXPECT_EQ(run({{"action", "getTasks"}, {"id", "0"}}), rootList);
    // A group without tasks has a count and no items.
    EXPECT_EQ(run({{"action", "getTasks"}, {"id", "4"}}),
              kJsonHead + "{\n    \"action\" : \"getTasks\",\n    \"data\" : {\n        \"count\" : \"0\"\n    }\n}");
}

// The hosts of the events, in the answer's order.
std::string historyHosts(const std::string& answer) {
    // Each host is followed by a space, the last one too, so two events give "WKS-002 Wks-001 "
    // and an answer without events gives an empty string.
    std::string hosts;
    const std::string key = "\"hostdn\" : \"";
    for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
        // Moving past the key puts the position on the first character of the value. The value
        // runs to the next quote, and the next search starts from here, so the same key is not
        // found twice.
        at += key.size();
        hosts += answer.substr(at, answer.find('"', at) - at) + " ";
    }
    return hosts;
}

TEST_F(TaskCommands, HistorySortsByTheFirstCharacterOfTheOrder) {
    // Only a leading '1' reverses the order: "10" sorts like "1", while "0", an empty text and
    // "true" all give the other direction.
    const struct {
        const char* sortOrder;
        const char* hosts;
    } cases[] = {
        {"1", "WKS-002 Wks-001 "}, {"10", "WKS-002 Wks-001 "},   {"0", "Wks-001 WKS-002 "},
        {"", "Wks-001 WKS-002 "},  {"true", "Wks-001 WKS-002 "},
    };
    for (const auto& c : cases) {
        const std::string answer =
            run({{"action", "getTaskHistory"}, {"id", "TSK-1"}, {"sortOrder", c.sortOrder}, {"sortBy", "rise_time"}});
        EXPECT_EQ(historyHosts(answer), c.hosts) << c.sortOrder;
        // The count does not depend on the direction.
        EXPECT_NE(answer.find("\"count\" : \"2\""), std::string::npos) << answer;
    }
    // Each set leaves out one required parameter: first sortOrder, then sortBy, then id.
    for (const Params& incomplete :
         {Params{{"action", "getTaskHistory"}, {"id", "TSK-1"}, {"sortBy", "rise_time"}},
          Params{{"action", "getTaskHistory"}, {"id", "TSK-1"}, {"sortOrder", "1"}},
          Params{{"action", "getTaskHistory"}, {"sortOrder", "1"}, {"sortBy", "rise_time"}}}) {
        cgictl::CGI r = request(incomplete);
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError);
        EXPECT_EQ(out.str(), "");
    }
}

// A state the history filter does not know (8, 3) narrows nothing; a known one does.
TEST_F(TaskCommands, HistoryByTaskState) {
    // The sort order is fixed at "0" so that the filter alone can change the hosts. "0" keeps both
    // events, as the unknown states do, and "4" leaves only the one of Wks-001.
    const struct {
        const char* typeResult;
        const char* hosts;
    } cases[] = {{"8", "Wks-001 WKS-002 "}, {"3", "Wks-001 WKS-002 "}, {"0", "Wks-001 WKS-002 "}, {"4", "Wks-001 "}};
    for (const auto& c : cases) {
        const std::string answer = run({{"action", "getTaskHistory"},
                                        {"id", "TSK-1"},
                                        {"sortOrder", "0"},
                                        {"sortBy", "rise_time"},
                                        {"typeResult", c.typeResult}});
        EXPECT_EQ(historyHosts(answer), c.hosts) << c.typeResult;
    }
}

// Start, stop and delete answer an empty array once the server call returned, on the keyed server.
TEST_F(TaskCommands, ControlActionsCallTheKeyedServerAndAnswerAnEmptyArray) {
    // Pairs each action with the server method expected in the journal. The deletion stands last
    // because the other two actions need the task to exist.
    const struct {
        const char* action;
        const char* method;
    } cases[] = {{"startTask", "RunTask"}, {"stopTask", "CancelTask"}, {"deleteTaskId", "DeleteTask"}};
    for (const auto& c : cases) {
        // Cleared for each action, so the comparison below accepts exactly one call of the method
        // and no leftovers.
        orvoaut::clearJournal();
        EXPECT_EQ(run({{"action", c.action}, {"id", "TSK-1"}}),
                  kJsonHead + "{\n    \"action\" : \"" + c.action + "\",\n    \"data\" : [\n    ]\n}")
            << c.action;
        // The text joins the arguments "id=TSK-1" and the server "main", as calls() builds it.
        EXPECT_EQ(calls(c.method), std::vector<std::string>{"id=TSK-1@main"}) << c.action;
    }
    // Deleted above: the server's refusal is the command's failure, with nothing written.
    cgictl::CGI again = request({{"action", "startTask"}, {"id", "TSK-1"}});
    std::ostringstream out;
    // Any exception type is accepted here, unlike the missing-parameter cases, which must raise
    // InvalidRequestError.
    EXPECT_ANY_THROW(client->executeCommand(again, out));
    EXPECT_EQ(out.str(), "");
}

TEST_F(TaskCommands, TaskIdIsRequired) {
    for (const char* action : {"getTaskStat", "startTask", "stopTask", "deleteTaskId"}) {
        // A group id is supplied to show that it does not make up for the missing task id.
        cgictl::CGI r = request({{"action", action}, {"TBV_QLW_GROUP_ID", "0"}});
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError) << action;
        EXPECT_EQ(out.str(), "") << action;
    }
    // The journal was cleared in the constructor, so an empty list means that none of the four
    // requests reached this method.
    EXPECT_TRUE(calls("RunTask").empty());
    EXPECT_TRUE(calls("GetTaskStatistics").empty());
}

}  // namespace
}  // namespace console_test
