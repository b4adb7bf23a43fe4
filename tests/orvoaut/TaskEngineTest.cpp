/*
 * Tests tasks from creation to the expiry of their events, on a clock that moves only when a test
 * advances it. A task is added with its hosts, then run; the hosts start one second apart and each
 * ends after `kTaskInstallSeconds` unless its outcome was set otherwise. `statistics` and
 * `history` turn the counts and the events into short texts, so that a whole state can be compared
 * at once. The later tests cover task ids, separation by server, password protection and reading a
 * package in chunks.
 */
#include "orvoaut/server/ByteChunks.h"
#include "orvoaut/server/FilterLanguage.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"
#include "tests/support/ServerFixture.h"

namespace {

using gateway_test::ServerTest;
// A fixed start makes the event times exact, so that tests can compare them to the second.
constexpr std::time_t kStart = 1780000000;

class TaskEngine : public ServerTest {
protected:
    // The clock is set before the logon and before any task exists, so the events of a test count
    // from `kStart`.
    void SetUp() override {
        ServerTest::SetUp();
        orvoaut::setNow(std::chrono::system_clock::from_time_t(kStart));
        proxy = connect();
        tasks = bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", proxy);
    }

    static _variant_t object(IDispatch* p) { return _variant_t(p); }

    // Settings that keep task-state events for `days` days.
    static IOrvoParamsPtr keepTaskStates(int days) {
        // The settings are nested: the item "ERR" holds a collection, whose single descriptor
        // names the event type and the days to keep it.
        IOrvoParamsPtr descriptor = params();
        descriptor->PutItem(L"TQEVP_ND_DAYS_TO_STORE_EVENT", _variant_t(days, VT_INT));
        descriptor->PutItem(L"TQEVP_ND_EVETN_TYPE", L"TQPRCI_TaskState");
        IOrvoCollectionPtr errors;
        EXPECT_EQ(errors.CreateInstance("orvoaut.OrvoCollection"), S_OK);
        errors->SetSize(1);
        errors->SetAt(0, object(descriptor));
        IOrvoParamsPtr settings = params();
        settings->PutItem(L"ERR", object(errors));
        return settings;
    }

    // A task for the hosts, keeping its events `days` days (0: no notification settings).
    std::wstring addTask(std::initializer_list<const wchar_t*> hosts, int days) {
        // With 0 days the item is left out altogether, and the events of such a task don't expire.
        IOrvoParamsPtr task = taskParams(L"Install", hosts);
        if (days > 0) task->PutItem(L"TQPRSS_EVPNotifications", object(keepTaskStates(days)));
        return tasks->AddTask(task).wstr();
    }

    // "1=a 2=b 4=c 8=d 16=e 32=f 64=g"
    std::string statistics(const std::wstring& id) {
        IOrvoParamsPtr stats = tasks->GetTaskStatistics(id);
        std::string out;
        for (const wchar_t* name : {L"1", L"2", L"4", L"8", L"16", L"32", L"64"}) {
            const _variant_t value = stats->GetItem(name);
            EXPECT_EQ(value.vt, VT_INT);
            out += (out.empty() ? "" : " ") + qcom::toUtf8(name) + "=" + std::to_string(int32_t(value));
        }
        return out;
    }

    // The events as "host:state", by the filter items given (and the host text).
    std::vector<std::string> history(const std::wstring& id, std::vector<std::pair<const wchar_t*, _variant_t>> filter,
                                     const wchar_t* host = L"", bool ascending = true) {
        IOrvoParamsPtr f = params();
        for (auto& [name, value] : filter) f->PutItem(name, value);
        // Sorted by time, so the result reads as the course of the run. An empty host text leaves
        // the hosts unrestricted.
        IOrvoParamsPtr sortItem = params();
        sortItem->PutItem(L"Name", L"rise_time");
        sortItem->PutItem(L"Asc", ascending);
        IOrvoCollectionPtr order;
        EXPECT_EQ(order.CreateInstance("orvoaut.OrvoCollection"), S_OK);
        order->SetSize(1);
        order->SetAt(0, object(sortItem));
        IOrvoResultSetPtr events =
            tasks->GetTaskHistory(id, texts({L"hostname", L"task_new_state", L"rise_time"}), order, host, f);
        std::vector<std::string> out;
        for (LONG i = 0; i < events->GetCount(); ++i) {
            IOrvoParamsPtr e(events->GetItem(i));
            out.push_back(_bstr_t(e->GetItem(L"hostname")).str() + ":" +
                          std::to_string(int32_t(e->GetItem(L"task_new_state"))));
        }
        return out;
    }

    IOrvoProxyPtr proxy;
    IOrvoTasks2Ptr tasks;
};

TEST_F(TaskEngine, ThreeHostsOneFailingOnAFixedClock) {
    // Set for "H2" while the task names "h2": outcomes match host names without regard to case.
    orvoaut::setHostOutcome(L"H2", orvoaut::HostOutcome::Fails);
    const std::wstring id = addTask({L"h1", L"h2", L"h3"}, 7);
    EXPECT_EQ(statistics(id), "1=3 2=0 4=0 8=0 16=0 32=0 64=0");  // nothing started yet
    tasks->RunTask(id);
    // h1 starts at second 0, h2 at 1 and h3 at 2, so right after the start one host runs and two
    // wait.
    EXPECT_EQ(statistics(id), "1=2 2=1 4=0 8=0 16=0 32=0 64=0");
    orvoaut::advanceClock(std::chrono::seconds(2));
    EXPECT_EQ(statistics(id), "1=0 2=3 4=0 8=0 16=0 32=0 64=0");
    // The clock now stands exactly at `kTaskInstallSeconds`: h1, started at 0, is done, and the
    // other two still run. Two seconds later h2 has failed and h3 has completed.
    orvoaut::advanceClock(std::chrono::seconds(orvoaut::kTaskInstallSeconds - 2));
    EXPECT_EQ(statistics(id), "1=0 2=2 4=1 8=0 16=0 32=0 64=0");
    orvoaut::advanceClock(std::chrono::seconds(2));
    EXPECT_EQ(statistics(id), "1=0 2=0 4=2 8=0 16=1 32=0 64=0");
    EXPECT_EQ(history(id, {}), (std::vector<std::string>{"h1:1", "h2:1", "h3:1", "h1:4", "h2:3", "h3:4"}));
    EXPECT_EQ(history(id, {}, L"", false).front(), "h3:4");

    // The failure carries its description; the newest event per host; one host's events.
    IOrvoResultSetPtr failed = tasks->GetTaskHistory(id, texts({L"GNRL_EA_DESCRIPTION"}), nullptr, L"H2", nullptr);
    ASSERT_EQ(failed->GetCount(), 2);
    EXPECT_EQ(_bstr_t(IOrvoParamsPtr(failed->GetItem(1))->GetItem(L"GNRL_EA_DESCRIPTION")).str(),
              "Installation failed.");
    const _variant_t yes(true);
    EXPECT_EQ(history(id, {{L"event_type", L"TQPRCI_TaskState"}, {L"EVP_LAST_EVENTS_ONLY", yes}}),
              (std::vector<std::string>{"h1:4", "h2:3", "h3:4"}));
    // The conditions combine: of the newest event of each host only those with state 4 remain,
    // which drops h2.
    EXPECT_EQ(history(id, {{L"EVP_LAST_EVENTS_ONLY", yes},
                           {L"task_new_state", _variant_t(4, VT_INT)},
                           {L"EVP_INCL_GNRL_EVENTS", _variant_t(false)}}),
              (std::vector<std::string>{"h1:4", "h3:4"}));
    EXPECT_TRUE(history(id, {{L"event_type", L"TQEVP_GroupTaskSyncState"}}).empty());
    EXPECT_EQ(raised([&] { history(id, {{L"no_such_item", yes}}); }), E_INVALIDARG);

    // Kept seven days by the task's own settings, by the stand-in's clock.
    orvoaut::advanceClock(std::chrono::hours(24 * 7) - std::chrono::seconds(orvoaut::kTaskInstallSeconds + 2));
    EXPECT_EQ(history(id, {}).size(), 6u);
    orvoaut::advanceClock(std::chrono::seconds(1));
    EXPECT_EQ(history(id, {}), (std::vector<std::string>{"h2:1", "h3:1", "h1:4", "h2:3", "h3:4"}));
    orvoaut::advanceClock(std::chrono::seconds(orvoaut::kTaskInstallSeconds + 2));
    EXPECT_TRUE(history(id, {}).empty());
}

// A history's records are made as they are read, from what the query found: they show the events as they were
// when asked, every attribute, whatever becomes of the task meanwhile; a host the server holds shows its DN and
// group, whatever the case of its name in the event.
TEST_F(TaskEngine, HistoryRecordsShowTheEventsAsTheyWereWhenAsked) {
    auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", proxy);
    // The filter has the host's name in lower case and the task below has it in upper case, to
    // show that the event still finds its host.
    IOrvoParamsPtr host(hosts
                            ->FindHosts(L"(TQHST_WKS_HOSTNAME = \"1a2b0000-0000-4000-a000-000000100000\")",
                                        texts({L"TQHST_WKS_DN", L"TQHST_WKS_GROUPID"}), nullptr)
                            ->GetItem(0));
    const std::string dn = _bstr_t(host->GetItem(L"TQHST_WKS_DN")).str();
    auto groups = bound<IOrvoGroupsPtr>("orvoaut.OrvoGroups", proxy);
    const std::string group =
        _bstr_t(IOrvoParamsPtr(groups->GetGroupInfo(LONG(host->GetItem(L"TQHST_WKS_GROUPID"))))->GetItem(L"name"))
            .str();
    ASSERT_FALSE(dn.empty() || group.empty());
    orvoaut::setHostOutcome(L"h9", orvoaut::HostOutcome::Fails);
    const std::wstring id = addTask({L"1A2B0000-0000-4000-A000-000000100000", L"h9"}, 1);
    tasks->RunTask(id);
    // h9 starts at second 1 and so ends one second after the known host; by now all four events
    // have happened.
    orvoaut::advanceClock(std::chrono::seconds(orvoaut::kTaskInstallSeconds + 1));

    IOrvoParamsPtr byHost = params();
    byHost->PutItem(L"Name", L"hostname");
    // Descending by host name puts "h9" before the name that begins with "1". The events of one
    // host are ties and stay in the order in which they happened.
    byHost->PutItem(L"Asc", false);
    IOrvoCollectionPtr order = collection();
    order->SetSize(1);
    order->SetAt(0, object(byHost));
    const std::vector<const wchar_t*> all = {L"event_type", L"task_new_state",      L"hostname",
                                             L"hostdn",     L"GNRL_EA_DESCRIPTION", L"GNRL_EA_SEVERITY",
                                             L"rise_time",  L"registration_time",   L"event_type_display_name",
                                             L"group_name", L"TQVSRV_DN",           L"TQEVP_EVENT_RI_NEED_REBOOT"};
    // Built from `all`, which also drives the reading below, so each expected line lists its
    // values in this order.
    IOrvoCollectionPtr fields = collection();
    fields->SetSize(LONG(all.size()));
    for (size_t i = 0; i < all.size(); ++i) fields->SetAt(LONG(i), all[i]);
    IOrvoResultSetPtr events = tasks->GetTaskHistory(id, fields, order, L"", nullptr);
    // The events expire and the task runs again before the records are read.
    orvoaut::advanceClock(std::chrono::hours(48));
    tasks->RunTask(id);
    EXPECT_EQ(history(id, {}), (std::vector<std::string>{"1A2B0000-0000-4000-A000-000000100000:1"}));

    // The time as an OLE date, counted in days. Six decimals of a day are under a tenth of a
    // second, so times one second apart give different texts.
    const auto at = [](int seconds) { return std::to_string(orvoaut::oleDateOfEpoch(kStart + seconds)); };
    const std::string known = "1A2B0000-0000-4000-A000-000000100000";
    const int end = int(orvoaut::kTaskInstallSeconds);
    // The server doesn't hold h9, so its DN is the host name again and its group is empty. The
    // known host shows its DN and group, but the name in the spelling the task used. Severity is 3
    // for the failure and 1 for the other events.
    const std::vector<std::string> expected = {
        "TQPRCI_TaskState|1|h9|h9|Installation started.|1|" + at(1) + "|" + at(1) + "|Task state changed|||0",
        "TQPRCI_TaskState|3|h9|h9|Installation failed.|3|" + at(end + 1) + "|" + at(end + 1) +
            "|Task state changed|||0",
        "TQPRCI_TaskState|1|" + known + "|" + dn + "|Installation started.|1|" + at(0) + "|" + at(0) +
            "|Task state changed|" + group + "||0",
        "TQPRCI_TaskState|4|" + known + "|" + dn + "|Installation completed.|1|" + at(end) + "|" + at(end) +
            "|Task state changed|" + group + "||0",
    };
    std::vector<std::string> read;
    for (LONG i = 0; i < events->GetCount(); ++i) {
        IOrvoParamsPtr event(events->GetItem(i));
        std::string line;
        for (const wchar_t* name : all) {
            const _variant_t value = event->GetItem(name);
            // Dates are written as numbers, the form `at` gives. The separator depends on the line
            // having text already, so the first field must not be empty; the event type isn't.
            line += (line.empty() ? "" : "|") +
                    (value.vt == VT_DATE ? std::to_string(value.date) : std::string(_bstr_t(value)));
        }
        read.push_back(line);
    }
    EXPECT_EQ(read, expected);
    // Both attributes come from the host and not from the task, and they can be filtered by as
    // well: h9 has neither value and drops out.
    EXPECT_EQ(history(id, {{L"hostdn", _variant_t(dn.c_str())}, {L"group_name", _variant_t(group.c_str())}}),
              (std::vector<std::string>{"1A2B0000-0000-4000-A000-000000100000:1"}));
}

TEST_F(TaskEngine, HistoryFilterValuesTheHistoryCannotCompareAreRefused) {
    const std::wstring id = addTask({L"h1"}, 0);
    tasks->RunTask(id);
    const _variant_t yes(true);
    // This local hides the fixture's `object` helper, which is why the row below casts the pointer
    // itself.
    IOrvoParamsPtr object = params();
    // The names are all known; it is the value that decides. A number for a text, a container for
    // a number, an empty value and a text that is no truth value are refused. Values that convert
    // are accepted: the text "1" for a number and the number 0 for a flag.
    struct Case {
        const wchar_t* name;
        _variant_t value;
        HRESULT hr;
    } cases[] = {
        {L"event_type", _variant_t(4, VT_INT), E_INVALIDARG},
        {L"task_new_state", _variant_t(static_cast<IDispatch*>(object)), E_INVALIDARG},
        {L"hostname", _variant_t(), E_INVALIDARG},
        {L"EVP_LAST_EVENTS_ONLY", _variant_t(L"maybe"), E_INVALIDARG},
        {L"TQEVP_EVENT_RI_NEED_REBOOT", _variant_t(0, VT_INT), S_OK},
        {L"task_new_state", _variant_t(L"1"), S_OK},
        {L"EVP_INCL_GNRL_EVENTS", yes, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised([&] { history(id, {{c.name, c.value}}); }), c.hr) << qcom::toUtf8(c.name);
}

TEST_F(TaskEngine, HostsThatNeverEndAndStoppedRuns) {
    orvoaut::setHostOutcome(L"h1", orvoaut::HostOutcome::NeverEnds);
    orvoaut::setHostOutcome(L"h2", orvoaut::HostOutcome::Aborts);
    const std::wstring id = addTask({L"h1", L"h2"}, 0);
    tasks->CancelTask(id);  // not running: nothing happens
    EXPECT_TRUE(history(id, {}).empty());
    tasks->RunTask(id);
    // After an hour h2 has aborted by itself and counts under 64, while h1 still runs and would go
    // on doing so.
    orvoaut::advanceClock(std::chrono::hours(1));
    EXPECT_EQ(statistics(id), "1=0 2=1 4=0 8=0 16=0 32=0 64=1");
    tasks->RunTask(id);  // still running: goes on unchanged
    // Cancelling ends the hosts still running: h1 joins h2 under 64, and its last event has state
    // 2.
    tasks->CancelTask(id);
    EXPECT_EQ(statistics(id), "1=0 2=0 4=0 8=0 16=0 32=0 64=2");
    EXPECT_EQ(history(id, {}).back(), "h1:2");
    // Without notification settings the events stay.
    orvoaut::advanceClock(std::chrono::hours(24 * 365));
    // The four events are two starts, the abort of h2 and the cancelling of h1. A year later all
    // are still there, as the task was added with 0 days.
    EXPECT_EQ(history(id, {}).size(), 4u);
}

TEST_F(TaskEngine, TasksAreKeptPerServerAndIdsAreNeverReused) {
    // Adds, deletes and adds again with the same content; the second id has to differ, so an old
    // id can't come to mean another task.
    const std::wstring first = addTask({L"h1"}, 0);
    tasks->DeleteTask(first);
    const std::wstring second = addTask({L"h1"}, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(raised([&] { tasks->DeleteTask(first); }), orvoaut::ORVO_E_NOT_FOUND);
    EXPECT_EQ(raised([&] { tasks->GetTask(L"TSK-999"); }), orvoaut::ORVO_E_NOT_FOUND);
    auto branch = bound<IOrvoTasksPtr>("orvoaut.OrvoTasks", connect(L"localhost/Branch-Office:13000"));
    // The branch lists a task of its own; the one just added on the main server doesn't appear
    // there.
    EXPECT_EQ(branch->GetGroupTasks(-1)->GetCount(), 1);
    EXPECT_EQ(tasks->GetGroupTasks(2)->GetCount(), 1);  // the seeded tasks of group 2
    // The first operations are offered through "orvoaut.OrvoTasks2" too.
    IOrvoTasksPtr asFirst(tasks);
    ASSERT_NE(asFirst, nullptr);
    EXPECT_EQ(asFirst->GetGroupTasks(-1)->GetCount(), tasks->GetGroupTasks(-1)->GetCount());
}

TEST_F(TaskEngine, ProtectedPasswordsAreOpaque) {
    const _variant_t once = tasks->ProtectPassword(L"Secret-pw-1");
    const _variant_t twice = tasks->ProtectPassword(L"Secret-pw-1");
    const auto a = qcom::readByteArray(once), b = qcom::readByteArray(twice);
    // Equal passwords must not give equal bytes, or the results would reveal which accounts share
    // one.
    EXPECT_NE(a, b);  // salted
    const std::string clear = "Secret-pw-1";
    // Looks for the password's plain bytes anywhere in the result.
    EXPECT_EQ(std::search(a.begin(), a.end(), clear.begin(), clear.end()), a.end());
}

TEST_F(TaskEngine, PackageBytesComeInChunks) {
    auto packages = bound<IOrvoPackagesPtr>("orvoaut.OrvoPackages", proxy);
    // Package 202 is 0x100001 bytes long, one more than a chunk: the first call fills the chunk,
    // and the second, asking for as much again, returns just the one byte left.
    const auto head = qcom::readByteArray(packages->GetExecutablePkgData(202, 0, 0x100000));
    const auto tail = qcom::readByteArray(packages->GetExecutablePkgData(202, 0x100000, 0x100000));
    ASSERT_EQ(head.size(), 0x100000u);
    ASSERT_EQ(tail.size(), 1u);
    // `packageByte` gives the expected byte for a package and an offset in the whole package, so a
    // chunk read from a wrong offset is likely to show.
    EXPECT_EQ(tail[0], orvoaut::packageByte(202, 0x100000));
    EXPECT_EQ(head[4711], orvoaut::packageByte(202, 4711));
    // An offset equal to the length gives an empty array and no error, so a reader can go on until
    // it gets nothing. A negative offset and an unknown package are errors.
    EXPECT_TRUE(qcom::readByteArray(packages->GetExecutablePkgData(202, 0x100001, 10)).empty());
    EXPECT_EQ(raised([&] { packages->GetExecutablePkgData(999, 0, 10); }), orvoaut::ORVO_E_NOT_FOUND);
    EXPECT_EQ(raised([&] { packages->GetExecutablePkgData(202, -1, 10); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { packages->GetPackageInfo(77); }), orvoaut::ORVO_E_NOT_FOUND);
    EXPECT_EQ(packages->GetExecutablePackages(-1)->GetCount(), 6);
    EXPECT_EQ(packages->GetExecutablePackages(3)->GetCount(), 0);
}

}  // namespace
