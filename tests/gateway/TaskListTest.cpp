/*
 * Checks the task list and task history that the gateway reads from the main server and from a
 * virtual one. The helpers work from both ends: some pull a column out of the returned rows,
 * others rebuild from the journal of calls what the gateway sent to the server. A test can
 * therefore tell a wrong query from a wrong conversion of its answer. The last test runs the same
 * queries through the text rows and the records and compares their JSON.
 */
#include "GatewayFixture.h"
#include "records/AttributeLists.h"
#include "tests/support/RowArray.h"
#include "tests/support/TraceCapture.h"

namespace {

using Strings = std::vector<std::string>;
using quillon_test::TraceCapture;

// Seeded history of the main server's "Update anti-virus bases" (TSK-1): Wks-001 started and done,
// Wks-002 started and failed.
using gateway_test::kWks001;
using gateway_test::kWks002;

class TaskList : public gateway_test::ConnectedGatewayTest {
protected:
    // A field of every row, in order.
    static Strings column(std::vector<iBVData>& rows, const wchar_t* name) {
        Strings out;
        for (auto& row : rows) out.push_back(field(row, name));
        return out;
    }

    // The items the history query's filter received, in order, as "name=type value" (the filter is the
    // container that received "EVP_INCL_GNRL_EVENTS").
    static Strings filterItems() {
        std::string filter;
        // The filter is recognised by an item it received, because the journal names containers
        // only by object. If several history queries are in the journal the last filter wins, so
        // callers clear the journal before the query they want to examine.
        for (const auto& e : calls("PutItem"))
            if (e.arguments.find("\"EVP_INCL_GNRL_EVENTS\"") != std::string::npos) filter = e.object;
        Strings out;
        for (const auto& e : calls("PutItem")) {
            if (e.object != filter) continue;
            // "name=VT_BSTR \"N\" value=V"
            const auto open = e.arguments.find('"') + 1;
            // For example, name=VT_BSTR "event_type" value=VT_BSTR "TQPRCI_TaskState" becomes
            // event_type=VT_BSTR "TQPRCI_TaskState". The 7 below is the length of " value=", so
            // the value keeps its type prefix.
            const auto close = e.arguments.find('"', open);
            out.push_back(e.arguments.substr(open, close - open) + "=" +
                          e.arguments.substr(e.arguments.find(" value=") + 7));
        }
        return out;
    }

    // Queries the main server, key "0", into a fresh vector, so rows of earlier calls never mix
    // in. An error of the gateway passes through to the test.
    std::vector<iBVData> history(const std::string& taskId, int32_t typeResult, const std::string& host,
                                 bool descending = false, const std::string& sortField = "rise_time") {
        std::vector<iBVData> rows;
        gateway.GetTaskHistory(&rows, taskId, typeResult, host, sortField, descending, "0");
        return rows;
    }
};

TEST_F(TaskList, GroupZeroIsTheRootGroupOfTheKeysServer) {
    std::vector<iBVData> servers;
    gateway.GetVServers(&servers, -1);
    std::vector<iBVData> rows(1);  // the caller's rows stay
    gateway.GetTaskList(&rows, 0, "0");
    // The caller's one blank row plus two tasks; the blank row is the empty first id in the next
    // check.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(column(rows, L"TASK_UNIQUE_ID"), (Strings{"", "TSK-1", "TSK-4"}));
    EXPECT_EQ(field(rows[1], L"DisplayName"), "Update anti-virus bases");
    EXPECT_EQ(field(rows[2], L"TASK_NAME"), "TQSRV_TSK_EMAIL_REPORT");

    rows.clear();
    gateway.GetTaskList(&rows, 2, "0");
    EXPECT_EQ(column(rows, L"TASK_UNIQUE_ID"), (Strings{"TSK-2"}));
    rows.clear();
    gateway.GetTaskList(&rows, 6, "0");  // a group without tasks
    EXPECT_TRUE(rows.empty());
    rows.clear();
    gateway.GetTaskList(&rows, 0, "2:1:1");  // the root group of the virtual server's own server
    EXPECT_EQ(column(rows, L"DisplayName"), (Strings{"Branch bases update"}));
    // Four listings were made but only two passed group 0, one for each server. Groups 2 and 6
    // needed no lookup of the root group.
    EXPECT_EQ(calls("GetRootGroupId").size(), 2u);

    // The virtual server's history, with its own name in every row.
    rows.clear();
    gateway.GetTaskHistory(&rows, "TSK-1", 64, "", "rise_time", false, "2:1:1");
    EXPECT_EQ(column(rows, L"hostname"), (Strings{"brn-5e000001"}));
    EXPECT_EQ(column(rows, L"TQVSRV_DN"), (Strings{"Branch-Office"}));
    // The rows could carry the right name and still come from the wrong server, so the journal is
    // asked which server received the query.
    EXPECT_EQ(calls("GetTaskHistory").back().server, "vserver:1");
}

TEST_F(TaskList, EveryRowHasEveryFieldOfItsTemplate) {
    auto tasks = bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer);
    IOrvoParamsPtr bare = params();
    // Only the display name is set, so the other fields of this task have nothing on the server to
    // be filled from.
    bare->PutItem(L"DisplayName", L"Bare");
    tasks->AddTask(bare);
    std::vector<iBVData> rows;
    gateway.GetTaskList(&rows, 1, "0");
    ASSERT_EQ(rows.size(), 3u);
    const auto names = getTaskFieldsList().getParamNames();
    EXPECT_EQ(names.size(), 5u);
    for (auto& row : rows) EXPECT_EQ(row.getParamNames(), names);
    // The added task comes last. Its missing version is an empty string in a field that is
    // present, not an absent field.
    EXPECT_EQ(field(rows[2], L"TASKID_VERSION"), "");
    EXPECT_EQ(field(rows[0], L"TASKID_VERSION"), "11.0.1.90");

    rows = history("TSK-1", 0, kWks002);
    ASSERT_EQ(rows.size(), 2u);
    const auto historyNames = getTaskHistoryFieldsList().getParamNames();
    EXPECT_EQ(historyNames.size(), 9u);
    for (auto& row : rows) EXPECT_EQ(row.getParamNames(), historyNames);
    // The fields asked for are the template's, in name order.
    Strings asked;
    // rfind at position 0 is a starts-with test. Together with VT_BSTR it picks the strings stored
    // into arrays by index. Only one history query has run in this test, so each name is expected
    // once.
    for (const auto& e : calls("SetAt"))
        if (e.arguments.rfind("index=", 0) == 0 && e.arguments.find("VT_BSTR") != std::string::npos)
            asked.push_back(e.arguments.substr(e.arguments.find('"')));
    // The order is by character code, so capitals come before small letters: "TQVSRV_DN" precedes
    // "event_type_display_name".
    EXPECT_EQ(asked, (Strings{"\"GNRL_EA_DESCRIPTION\"", "\"GNRL_EA_SEVERITY\"", "\"TQVSRV_DN\"",
                              "\"event_type_display_name\"", "\"group_name\"", "\"hostdn\"", "\"hostname\"",
                              "\"registration_time\"", "\"rise_time\""}));
    EXPECT_EQ(field(rows[1], L"GNRL_EA_SEVERITY"), "3");
    EXPECT_EQ(field(rows[1], L"GNRL_EA_DESCRIPTION"), "The update source cannot be reached.");
    // Times arrive as whole seconds in decimal text; this failure lies 6900 seconds before the
    // fixed current time.
    EXPECT_EQ(field(rows[1], L"rise_time"), std::to_string(kFixedNow - 6900));
    EXPECT_EQ(field(rows[1], L"hostdn"), "WKS-002");
}

TEST_F(TaskList, HistoryFilterByResultTypeAndHost) {
    const std::string last = "EVP_LAST_EVENTS_ONLY=VT_BOOL True";
    const std::string general = "EVP_INCL_GNRL_EVENTS=VT_BOOL False";
    const std::string taskState = "event_type=VT_BSTR \"TQPRCI_TaskState\"";
    const std::string syncState = "event_type=VT_BSTR \"TQEVP_GroupTaskSyncState\"";
    const auto state = [](int n) { return "task_new_state=VT_INT " + std::to_string(n); };
    struct Case {
        // Compared as a whole value, not as a set of bits: 3 is 1 + 2 and 65 is 64 + 1, yet both
        // get the same unrestricted filter as 0 and -1.
        int32_t typeResult;
        std::string host;
        // The order of the items counts, because the lists are compared element by element.
        Strings filter;
        // Without a host, each host gives at most its newest event, so a state is found only if it
        // is the latest one: 4 finds Wks-001 and 16 finds Wks-002. With a host, the result type is
        // ignored and both events of that host come back, as for 4 with Wks-002.
        Strings hosts;  // of the rows
    } cases[] = {
        {0, "", {last, general}, {kWks001, kWks002}},
        {3, "", {last, general}, {kWks001, kWks002}},
        {-1, "", {last, general}, {kWks001, kWks002}},
        {65, "", {last, general}, {kWks001, kWks002}},
        {1, "", {last, syncState, state(1), general}, {}},
        {2, "", {last, taskState, "TQEVP_EVENT_RI_NEED_REBOOT=VT_INT 0", state(1), general}, {}},
        {4, "", {last, taskState, state(4), general}, {kWks001}},
        {16, "", {last, taskState, state(3), general}, {kWks002}},
        {32, "", {last, syncState, state(32), general}, {}},
        {64, "", {last, taskState, state(2), general}, {}},
        {4, kWks002, {general}, {kWks002, kWks002}},
        {2, kWks001, {general}, {kWks001, kWks001}},
    };
    for (const Case& c : cases) {
        // Leaves only this case's calls in the journal, which both the filter search and the
        // single expected history call rely on.
        orvoaut::clearJournal();
        auto rows = history("TSK-1", c.typeResult, c.host);
        const std::string which = std::to_string(c.typeResult) + " " + c.host;
        EXPECT_EQ(filterItems(), c.filter) << which;
        EXPECT_EQ(column(rows, L"hostname"), c.hosts) << which;
        ASSERT_EQ(calls("GetTaskHistory").size(), 1u);
        EXPECT_EQ(calls("GetTaskHistory")[0].arguments, "id=TSK-1 host=" + c.host) << which;
    }
}

TEST_F(TaskList, HistorySortAndCount) {
    TraceCapture trace;
    auto rows = history("TSK-1", 0, kWks001, true);
    EXPECT_EQ(column(rows, L"GNRL_EA_DESCRIPTION"), (Strings{"Update completed.", "Update started."}));
    rows = history("TSK-1", 0, kWks001, false);
    EXPECT_EQ(column(rows, L"GNRL_EA_DESCRIPTION"), (Strings{"Update started.", "Update completed."}));
    Strings asc;
    for (const auto& e : calls("PutItem"))
        if (e.arguments.find("\"Asc\"") != std::string::npos)
            asc.push_back(e.arguments.substr(e.arguments.find(" value=") + 7));
    // The server is given an ascending flag, the opposite of the descending argument: true was
    // passed first and arrives as False.
    EXPECT_EQ(asc, (Strings{"VT_BOOL False", "VT_BOOL True"}));
    EXPECT_TRUE(trace.contains("GetTaskHistory nCount=2"));

    EXPECT_TRUE(history("TSK-2", 0, "").empty());  // a task without events
    EXPECT_TRUE(trace.contains("GetTaskHistory nCount=0"));
    // What the server refuses leaves as its error.
    EXPECT_EQ(raised([&] { history("TSK-1", 0, "", false, "no_such_field"); }), E_INVALIDARG);
    // An unknown task is an error, while the known task without events above gives an empty list.
    EXPECT_EQ(raised([&] { history("TSK-999", 0, ""); }), orvoaut::ORVO_E_NOT_FOUND);
}

// The command's text rows hold, byte for byte, the rows of the record path, whatever the query.
TEST_F(TaskList, TextRowsHoldTheRecordRowsBytes) {
    // The cases cover no filter, a state filter, a host, both sort directions and, with 64, a
    // result without rows.
    struct Case {
        int32_t typeResult;
        std::string host;
        bool descending;
    } cases[] = {{0, "", false},  {4, "", true},      {16, "", false},
                 {64, "", false}, {0, kWks002, true}, {2, kWks001, false}};
    for (const Case& c : cases) {
        const std::vector<iBVData> records = history("TSK-1", c.typeResult, c.host, c.descending);
        TextRows texts;
        gateway.GetTaskHistory(&texts, "TSK-1", c.typeResult, c.host, "rise_time", c.descending, "0");
        ASSERT_EQ(texts.size(), records.size());
        // Both sides go through the same kind of writer, so a difference in field order, escaping
        // or number format shows up as different text.
        EXPECT_EQ(rowArray(texts.size(), [&](size_t i, bvjson::FormattedWriter& w) { texts.writeMembers(i, w); }),
                  rowArray(records.size(), [&](size_t i, bvjson::FormattedWriter& w) { records[i].writeMembers(w); }))
            << c.typeResult << " " << c.host;
    }
    // Appended after the rows already there; rows of another listing are refused.
    TextRows texts;
    gateway.GetTaskHistory(&texts, "TSK-1", 0, kWks002, "rise_time", false, "0");
    gateway.GetTaskHistory(&texts, "TSK-1", 0, kWks002, "rise_time", false, "0");
    // Wks-002 has two events and the same query ran twice, so 2 + 2 rows.
    EXPECT_EQ(texts.size(), 4u);
    TextRows tasks(getTaskFieldsList());
    EXPECT_THROW(gateway.GetTaskHistory(&tasks, "TSK-1", 0, "", "rise_time", false, "0"), std::invalid_argument);
}

}  // namespace
