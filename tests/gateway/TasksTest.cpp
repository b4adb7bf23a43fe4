/*
 * Checks how the gateway finds, runs, stops and deletes tasks on a simulated server, and how it
 * reads their latest result and statistics. Tests prepare tasks and events directly on the server,
 * call the gateway, and then confirm the outcome through the server or its journal rather than
 * through the gateway alone. Event order depends on the simulated clock, which must move between
 * two events for one to be the newest.
 */
#include "GatewayFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;

class Tasks : public gateway_test::ConnectedGatewayTest {
protected:
    // A new main-server task named `name` for the hosts, through the server's own interface.
    std::string addTask(const std::wstring& name, std::initializer_list<const wchar_t*> hosts = {}) {
        auto tasks = bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer);
        // Returns the id the server gave the new task, which the gateway's calls then take.
        return _bstr_t(tasks->AddTask(taskParams(name, hosts))).str();
    }
    // Asks the server directly. Any error from GetTask counts as absent, not only the one for an
    // unknown id.
    bool exists(const std::string& id) {
        return raised([&] {
                   bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer)->GetTask(toWide(id));
               }) == S_OK;
    }
};

TEST_F(Tasks, LookupByExactDisplayName) {
    struct Case {
        const wchar_t* name;
        bool found;
        const char* id;
    } cases[] = {
        {L"Full scan", true, "TSK-2"},  // the first of two
        {L"full scan", false, "before"}, {L"Full scan ", false, "before"}, {L"Update anti-virus bases", true, "TSK-1"},
        {L"", false, "before"},
    };
    for (const auto& c : cases) {
        // The preset text shows that a lookup without a match leaves the caller's id as it was.
        // Letter case and a trailing blank both prevent a match.
        std::string id = "before";
        EXPECT_EQ(gateway.GetPrivateTaskId(c.name, &id, "0"), c.found) << toUtf8(c.name);
        EXPECT_EQ(id, c.id) << toUtf8(c.name);
    }
    EXPECT_EQ(calls("GetGroupTasks").at(0).arguments, "group=-1");
}

TEST_F(Tasks, DeleteByNameStopsThenDeletesOnlyTheFirst) {
    gateway.DeleteTask(L"Full scan", "0");
    EXPECT_FALSE(exists("TSK-2"));
    // TSK-3 has the same display name. It becomes the first match once TSK-2 is gone, and the
    // failing stop below relies on that.
    EXPECT_TRUE(exists("TSK-3"));
    ASSERT_EQ(calls("CancelTask").size(), 1u);
    EXPECT_EQ(calls("CancelTask")[0].arguments, "id=TSK-2");

    orvoaut::clearJournal();
    // Without a match not even the task object may be created. exists() binds one of its own, so
    // calling it between the two readings could upset the comparison.
    const long tasks2Before = orvoaut::createdObjects("orvoaut.OrvoTasks2");
    gateway.DeleteTask(L"No such task", "0");  // nothing beyond the lookup
    EXPECT_EQ(calls("GetGroupTasks").size(), 1u);
    EXPECT_TRUE(calls("CancelTask").empty());
    EXPECT_TRUE(calls("DeleteTask").empty());
    EXPECT_EQ(orvoaut::createdObjects("orvoaut.OrvoTasks2"), tasks2Before);

    orvoaut::failCall("orvoaut.OrvoTasks2", "CancelTask", 1, E_FAIL, L"busy");
    EXPECT_EQ(raised([&] { gateway.DeleteTask(L"Full scan", "0"); }), E_FAIL);
    EXPECT_TRUE(exists("TSK-3"));  // a failing stop keeps the task

    gateway.DeleteTaskId("TSK-3", "0");
    EXPECT_FALSE(exists("TSK-3"));
}

TEST_F(Tasks, UnknownIdsAreTheServersError) {
    // These calls let the component's error through unchanged, whereas GetTaskStatistics below
    // turns it into an InternalServerError.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { gateway.RunTask("TSK-999", "0"); },
             [&] { gateway.CancelTask("TSK-999", "0"); },
             [&] { gateway.DeleteTaskId("TSK-999", "0"); },
             [&] { gateway.GetPrivateLastTaskResult("TSK-999", "0"); },
         })
        EXPECT_EQ(raised(call), orvoaut::ORVO_E_NOT_FOUND);
    BVAdvancedParams record;
    EXPECT_THROW(gateway.GetTaskStatistics("TSK-999", &record, "0"), E::InternalServerError);
}

TEST_F(Tasks, RunningStatesOfTheNewestEvent) {
    const struct {
        LONG state;
        bool running;
    } cases[] = {{1, true}, {32, true}, {0, false}, {2, false}, {4, false}, {8, false}, {16, false}, {64, false}};
    for (const auto& c : cases) {
        const std::string id = addTask(L"probe");
        EXPECT_FALSE(gateway.isTaskRun(id, "0"));  // no event yet
        // The clock moves before each event so that their times differ. The older event, from h1,
        // always has state 4, so an answer of running for 1 or 32 can only come from the newer
        // event of h2.
        orvoaut::advanceClock(std::chrono::seconds(1));
        ASSERT_TRUE(orvoaut::appendTaskEvent("main", toWide(id), L"TQPRCI_TaskState", 4, L"h1"));
        orvoaut::advanceClock(std::chrono::seconds(1));
        ASSERT_TRUE(orvoaut::appendTaskEvent("main", toWide(id), L"TQPRCI_TaskState", c.state, L"h2"));
        EXPECT_EQ(gateway.isTaskRun(id, "0"), c.running) << c.state;
    }
}

TEST_F(Tasks, TheNewestEventAcrossHosts) {
    quillon_test::TraceCapture trace;
    IOrvoParamsPtr newest = gateway.GetPrivateLastTaskResult("TSK-1", "0");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(int32_t(newest->GetItem(L"task_new_state")), 3);  // the second host's failure came last
    // Each host has two events in the history, yet the count is 2: one newest event per host.
    EXPECT_TRUE(trace.contains("GetPrivateLastTaskResult nCount=2"));
    EXPECT_EQ(gateway.GetPrivateLastTaskResult("TSK-2", "0"), nullptr);
    EXPECT_TRUE(trace.contains("GetPrivateLastTaskResult nCount=0"));
}

TEST_F(Tasks, RunAndCancelKeepTheLastResultFirst) {
    gateway.RunTask("TSK-1", "0");
    // The stored result is the one from before the run, here the old failure with state 3. The
    // cancel below then stores state 1, which the run had produced.
    EXPECT_EQ(int32_t(gateway.kept().gOldTaskResult->GetItem(L"task_new_state")), 3);
    EXPECT_TRUE(gateway.isTaskRun("TSK-1", "0"));
    gateway.CancelTask("TSK-1", "0");
    EXPECT_EQ(int32_t(gateway.kept().gOldTaskResult->GetItem(L"task_new_state")), 1);
    EXPECT_FALSE(gateway.isTaskRun("TSK-1", "0"));
    gateway.CancelTask("TSK-1", "0");  // not running: no error

    const std::string fresh = addTask(L"fresh");
    gateway.RunTask(fresh, "0");
    // GetPrivateLastTaskResult returns null for a task without events, so RunTask must have put
    // the empty container there itself.
    ASSERT_NE(gateway.kept().gOldTaskResult, nullptr);  // no event yet: an empty container
    EXPECT_EQ(gateway.kept().gOldTaskResult->GetItem(L"task_new_state").vt, VT_EMPTY);
}

TEST_F(Tasks, StatisticsFillTheRecordsFields) {
    BVAdvancedParams record;
    // -5 is no possible count, so a field the call failed to overwrite would show in the text
    // below.
    for (const wchar_t* name : {L"1", L"2", L"4", L"8", L"16", L"32", L"64"}) record.addLongParam(name, -5);
    record.addStringParam(L"other", L"kept");
    gateway.GetTaskStatistics("TSK-1", &record, "0");
    std::string counts;
    for (const wchar_t* name : {L"1", L"2", L"4", L"8", L"16", L"32", L"64"})
        counts += toUtf8(record.getValue(name)) + " ";
    // The third and fifth places belong to fields 4 and 16, the same type values that select
    // states 4 and 3 in the history filter.
    EXPECT_EQ(counts, "0 0 1 0 1 0 0 ");               // one host done, one failed with state 3
    EXPECT_EQ(toUtf8(record.getValue(L"other")), "");  // not held by the statistics: converted from nothing

    orvoaut::failCall("orvoaut.OrvoTasks", "GetTaskStatistics", 1, E_FAIL, L"busy");
    try {
        gateway.GetTaskStatistics("TSK-1", &record, "0");
        ADD_FAILURE() << "no error";
    } catch (const E::InternalServerError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComDescription>(e), "busy");
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "");
    }
}

TEST_F(Tasks, AVirtualServersKeyReachesItsServer) {
    std::vector<iBVData> rows;
    gateway.GetVServers(&rows, -1);
    std::string id;
    // The virtual servers are listed before this, so the first journal entry belongs to the lookup
    // itself.
    orvoaut::clearJournal();
    EXPECT_TRUE(gateway.GetPrivateTaskId(L"Branch bases update", &id, "2:1:1"));
    // TSK-1 is also an id on the main server, so the id alone does not show which server answered;
    // the next check does.
    EXPECT_EQ(id, "TSK-1");
    EXPECT_EQ(calls("GetGroupTasks").at(0).server, "vserver:1");
    EXPECT_FALSE(gateway.GetPrivateTaskId(L"Branch bases update", &id, "0"));
    EXPECT_THROW(gateway.RunTask("TSK-1", "2:7:1"), E::InternalServerError);  // no such server
}

}  // namespace
