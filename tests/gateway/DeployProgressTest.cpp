/*
 * Drives the gateway's handling of deployment tasks against the orvoaut test server: results per
 * host, running and success checks, pruning of the host list, changed settings and lookups by task
 * name. A test gets its task either from deploy(), which goes through the gateway and starts it,
 * or from addTask(), which stores one directly without a run. Advancing the server's clock brings
 * events and outcomes in a known order. The server's journal, filtered by methods(), then tells
 * which changes the gateway made and in what order.
 */
#include "GatewayFixture.h"
#include "orvoaut/testing/ServerControl.h"
#include "platform/com/ComObject.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using Strings = std::vector<std::string>;
using quillon_test::TraceCapture;

using gateway_test::kDeploymentName;
using gateway_test::kReportTaskName;
// Seeded hosts: status masks 0 (stays), 8 (stays), 2 (stays) and 64 (done).
using gateway_test::kWks001;
using gateway_test::kWks002;
const std::string kWks003 = "1a2b0002-0002-4002-a002-000000100002";
const std::string kWks020 = "1a2b0013-0013-4013-a013-000000100013";

// A tasks object that answers fixed statistics and hands every other call to the stand-in's own.
class FixedStatistics : public qcom::ComObject<IOrvoTasks> {
public:
    // Calls newTasks directly and not by class id, so it gets the server's own object even while
    // that class is replaced by this one.
    explicit FixedStatistics(IOrvoParamsPtr counts) : real_(orvoaut::newTasks()), counts_(std::move(counts)) {}
    HRESULT raw_PutAdmServer(IOrvoProxy* proxy) override { return real_->raw_PutAdmServer(proxy); }
    HRESULT raw_GetGroupTasks(LONG groupId, IOrvoCollection** tasks) override {
        return real_->raw_GetGroupTasks(groupId, tasks);
    }
    HRESULT raw_GetTaskHistory(BSTR taskId, IOrvoCollection* fields, IOrvoCollection* order, BSTR hostName,
                               IOrvoParams* filter, IOrvoResultSet** events) override {
        return real_->raw_GetTaskHistory(taskId, fields, order, hostName, filter, events);
    }
    // Copying the smart pointer adds a reference and Detach hands that one to the caller, so
    // counts_ keeps its own for the next call.
    HRESULT raw_GetTaskStatistics(BSTR, IOrvoParams** statistics) override {
        *statistics = IOrvoParamsPtr(counts_).Detach();
        return S_OK;
    }
    HRESULT raw_RunTask(BSTR taskId) override { return real_->raw_RunTask(taskId); }
    HRESULT raw_CancelTask(BSTR taskId) override { return real_->raw_CancelTask(taskId); }

private:
    IOrvoTasksPtr real_;
    IOrvoParamsPtr counts_;
};

class DeployProgress : public gateway_test::ConnectedGatewayTest {
protected:
    // Uses the connection the gateway keeps, so the test sees and changes the same tasks as the
    // gateway does.
    IOrvoTasks2Ptr tasks() { return bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer); }

    // Adds a task (not started) of the display name for the hosts, deploying the package ids; returns its id.
    std::wstring addTask(const std::wstring& name, const Strings& hosts, std::initializer_list<LONG> packageIds = {2}) {
        IOrvoParamsPtr task = taskParams(name, {});
        // This is the list inside the task and not a copy, so filling it is enough and it need not
        // be put back.
        IOrvoCollectionPtr list(IOrvoParamsPtr(task->GetItem(L"TASK_INFO_PARAMS"))->GetItem(L"HostList"));
        list->SetSize(LONG(hosts.size()));
        for (size_t i = 0; i < hosts.size(); ++i) list->SetAt(LONG(i), hostEntry(hosts[i]));
        IOrvoCollectionPtr ids = collection();
        ids->SetSize(LONG(packageIds.size()));
        LONG at = 0;
        for (LONG id : packageIds) ids->SetAt(at++, _variant_t(id, VT_INT));
        // The package ids belong to the additional parameters, from which the gateway later takes
        // the product names; the default id 2 is "Corvane Endpoint Security 11".
        IOrvoParamsPtr additional = params();
        additional->PutItem(L"TQTSK_RI_PACKAGES_IDS", _variant_t(static_cast<IDispatch*>(ids)));
        task->PutItem(L"TASK_ADDITIONAL_PARAMS", _variant_t(static_cast<IDispatch*>(additional)));
        return tasks()->AddTask(task).wstr();
    }
    static _variant_t hostEntry(const std::string& host) {
        IOrvoParamsPtr entry = params();
        entry->PutItem(L"HostName", _variant_t(toWide(host).c_str()));
        return _variant_t(static_cast<IDispatch*>(entry));
    }
    // A task-state event one second after the previous one, so that their order is certain.
    void event(const std::wstring& taskId, LONG state, const std::string& host, const std::wstring& text = L"") {
        orvoaut::advanceClock(std::chrono::seconds(1));
        // A failed ASSERT_ leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(orvoaut::appendTaskEvent("main", taskId, L"TQPRCI_TaskState", state, toWide(host), text));
    }
    void deploy(const Strings& hosts) {
        // Accounts are optional, but the gateway is given empty lists for them and not null
        // pointers.
        const Strings none;
        gateway.CreateDeploymentTaskForHosts(&hosts, "2", &none, &none);
    }
    std::string deploymentId() {
        std::string id;
        // "none" can never equal a real id, so one comparison tells whether a deployment task
        // exists.
        return gateway.GetPrivateTaskId(kDeploymentName, &id, "0") ? id : "none";
    }
    Strings hostList() {
        // Reads the stored task back through the gateway, so the result shows what pruning has
        // written.
        IOrvoParamsPtr info = gateway.GetPrivateTaskParams(kDeploymentName, "TASK_INFO_PARAMS");
        IOrvoCollectionPtr list(info->GetItem(L"HostList"));
        Strings out;
        for (LONG i = 0; i < list->GetCount(); ++i)
            out.push_back(toUtf8(_bstr_t(IOrvoParamsPtr(list->GetItem(i))->GetItem(L"HostName")).wstr()));
        return out;
    }
    static iBVData row(const std::string& host, const std::string& status = "") {
        iBVData r;
        r.addStringParam(L"TQHST_WKS_HOSTNAME", toWide(host));
        // Without a status the field is left out altogether, which statuses() prints as "-",
        // unlike a field that is present and empty.
        if (!status.empty()) r.addStringParam(L"STATUS_INSTALL", toWide(status));
        return r;
    }
    // "host=STATUS_INSTALL" per row, "-" for a row without the field.
    static std::string statuses(std::vector<iBVData>& rows) {
        std::string out;
        for (auto& r : rows) {
            const auto names = r.getParamNames();
            const bool has = std::find(names.begin(), names.end(), L"STATUS_INSTALL") != names.end();
            out += (out.empty() ? "" : " ") + field(r, L"TQHST_WKS_HOSTNAME") + "=" +
                   (has ? field(r, L"STATUS_INSTALL") : "-");
        }
        return out;
    }
    // Lists the calls since the last clearJournal() that change, stop, start or remove an existing
    // task. AddTask is not among them, so setting up a task by addTask() leaves the list empty.
    static std::string methods() {
        std::string out;
        for (const auto& e : orvoaut::journal())
            if (e.method == "CancelTask" || e.method == "UpdateTask" || e.method == "RunTask" ||
                e.method == "DeleteTask")
                out += (out.empty() ? "" : " ") + e.method;
        return out;
    }
};

TEST_F(DeployProgress, ResultsFollowTheEventsInBothModes) {
    std::vector<iBVData> rows{row("pc-01"), row("pc-02")};
    gateway.GetDeployResult(&rows, false);  // no deployment task: untouched
    EXPECT_EQ(statuses(rows), "pc-01=- pc-02=-");

    const std::wstring id = addTask(kDeploymentName, {"pc-01"});
    event(id, 2, "pc-01");
    event(id, 3, "PC-01", L"failed");  // the newest decides; the letter case of either side does not matter
    event(id, 4, "Pc-02");             // done: the row goes
    event(id, 32, "pc-03");            // an empty status becomes 1, a set one stays
    event(id, 7, "pc-04");             // any other state: every row of the host gets 1
    event(id, 1, "nobody");
    // The two rows for pc-03 show both treatments of state 32 side by side, and both rows of pc-04
    // are overwritten. pc-05 has no event and keeps its 9; the event for "nobody" matches no row
    // and adds none.
    rows = {row("PC-01"),      row("pc-02"),      row("pc-03"),     row("pc-03", "3"),
            row("pc-04", "3"), row("pc-04", "2"), row("pc-05", "9")};
    gateway.GetDeployResult(&rows, false);
    EXPECT_EQ(statuses(rows), "PC-01=3 pc-03=1 pc-03=3 pc-04=1 pc-04=1 pc-05=9");

    // Detailed: the error text, date and product name of the newest event of states 1 to 4.
    std::vector<iBVData> detail{row("pc-01")};
    gateway.GetDeployResult(&detail, true);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(field(detail[0], L"ERROR_INSTALL"), "failed");
    EXPECT_EQ(field(detail[0], L"PRODUCT_NAME_INSTALL"), "Corvane Endpoint Security 11");
    // The "failed" event is the second one, and event() moves the clock by a second each time,
    // hence the start time plus 2.
    EXPECT_EQ(field(detail[0], L"DATE_INSTALL"), std::to_string(kFixedNow + 2));
    // Detailed mode fills the three fields above but adds no STATUS_INSTALL.
    EXPECT_EQ(statuses(detail), "pc-01=-");
}

TEST_F(DeployProgress, StatisticsDecideRunningAndSuccess) {
    EXPECT_FALSE(gateway.isDeployRunning());
    // With no task there is nothing left to wait for, so success is true while running is false.
    EXPECT_TRUE(gateway.isDeploySuccess());  // no task
    orvoaut::setHostOutcome(toWide(kWks002), orvoaut::HostOutcome::Fails);
    deploy({kWks001, kWks002});
    EXPECT_TRUE(gateway.isDeployRunning());
    EXPECT_FALSE(gateway.isDeploySuccess());
    // Must do nothing while hosts are still open, or a running deployment would be lost.
    gateway.DeleteTaskIfDeploySuccess();
    EXPECT_NE(deploymentId(), "none");

    // Two minutes are enough for the run over both hosts to end.
    orvoaut::advanceClock(std::chrono::minutes(2));
    EXPECT_FALSE(gateway.isDeployRunning());
    EXPECT_FALSE(gateway.isDeploySuccess());  // one host failed ("16")

    orvoaut::setHostOutcome(toWide(kWks002), orvoaut::HostOutcome::Succeeds);
    // The new deployment replaces the failed one, so the failure no longer counts.
    deploy({kWks001, kWks002});
    orvoaut::advanceClock(std::chrono::minutes(2));
    EXPECT_TRUE(gateway.isDeploySuccess());  // "4" alone does not spoil it
    gateway.DeleteTaskIfDeploySuccess();
    EXPECT_EQ(deploymentId(), "none");
}

TEST_F(DeployProgress, SuccessNeedsEveryCountAtZero) {
    deploy({kWks001});
    // Negative counts tell a comparison of each count with zero from other checks: a test for
    // "greater than 0" would let the -1 under "16" pass.
    struct Case {
        std::vector<std::pair<const wchar_t*, LONG>> counts;  // the others 0
        bool success;
    } cases[] = {
        {{}, true},
        {{{L"4", 3}}, true},               // hosts done do not spoil it
        {{{L"1", -1}, {L"2", 1}}, false},  // a sum would be 0
        {{{L"64", 1}, {L"32", -1}}, false},
        {{{L"8", 1}}, false},
        {{{L"16", -1}}, false},
    };
    for (const auto& c : cases) {
        // All seven counts are present with 0 first, and the case's own values then overwrite some
        // of them.
        IOrvoParamsPtr counts = params();
        for (const wchar_t* name : {L"1", L"2", L"4", L"8", L"16", L"32", L"64"})
            counts->PutItem(name, _variant_t(0, VT_INT));
        for (const auto& [name, value] : c.counts) counts->PutItem(name, _variant_t(value, VT_INT));
        // The replacement lasts until the end of this pass, so the deletion and the new deployment
        // below go through it too. They work because FixedStatistics forwards everything except
        // the statistics.
        gateway_test::StandInClassReplaced fixed(CLSID_OrvoTasks, kProgIdOrvoTasks, orvoaut::newTasks, [counts] {
            return IUnknownPtr(qcom::makeObject<FixedStatistics>(counts));
        });
        EXPECT_EQ(gateway.isDeploySuccess(), c.success) << c.counts.size();
        gateway.DeleteTaskIfDeploySuccess();
        EXPECT_EQ(deploymentId() == "none", c.success) << c.counts.size();
        // A success has deleted the task, and the next case needs one: without a task
        // isDeploySuccess() returns true whatever the counts are.
        if (c.success) deploy({kWks001});
    }
}

TEST_F(DeployProgress, TheSeventhCharacterOfTheStatusMaskDecides) {
    // The mask is read as binary text without leading zeros, and a "0" as seventh character from
    // the left means done. 64 is 1000000, 128 is 10000000 and 192 is 11000000, all with "0" there.
    // 65 is 1000001 and has a "1", and 0 has no seventh character, so both hosts stay. The bit
    // worth 64 does not decide: 128 lacks it and 65 has it.
    struct Case {
        uint32_t mask;
        bool kept;
    } cases[] = {{64, false}, {192, false}, {128, false}, {65, true}, {0, true}};  // 1000000, 11000000, ...
    for (const auto& c : cases) {
        ASSERT_TRUE(orvoaut::setMainHostStatusMask(toWide(kWks001), c.mask));
        // The second host stays in every case. If the list ran empty the task would be deleted,
        // and hostList() would have nothing to read.
        addTask(kDeploymentName, {kWks001, kWks003});
        std::set<std::string> hosts;
        gateway.GetPrivateListTaskInstal(&hosts);
        EXPECT_EQ(hosts.count(kWks001), c.kept ? 1u : 0u) << c.mask;
        EXPECT_EQ(hostList().front(), c.kept ? kWks001 : kWks003) << c.mask;
        gateway.DeleteTask(kDeploymentName, "0");
    }
}

TEST_F(DeployProgress, PruningDropsDoneAndUnknownHostsOnly) {
    const std::wstring id = addTask(kDeploymentName, {kWks001, kWks020, "no-such-host", kWks003});
    // The first and last host stay, WKS-020 is done and the third is unknown to the server, so
    // hosts are dropped from the middle and the order of the others must hold. The set is added to
    // and not cleared, which "kept-before" shows.
    std::set<std::string> hosts{"kept-before"};
    gateway.GetPrivateListTaskInstal(&hosts);
    EXPECT_EQ(hosts, (std::set<std::string>{"kept-before", kWks001, kWks003}));
    EXPECT_EQ(hostList(), (Strings{kWks001, kWks003}));
    EXPECT_EQ(methods(), "UpdateTask");  // not running: written only

    // A host the server fails to read for another reason stays, and the task is not changed.
    orvoaut::clearJournal();
    orvoaut::failCall("orvoaut.OrvoHosts", "GetHostInfo", 1, orvoaut::ORVO_E_SERVER_UNAVAILABLE, L"busy");
    hosts.clear();
    gateway.GetPrivateListTaskInstal(&hosts);
    EXPECT_EQ(hosts, (std::set<std::string>{kWks001, kWks003}));
    // An unchanged list is not written back.
    EXPECT_EQ(methods(), "");
    EXPECT_EQ(tasks()->GetTask(id)->GetItem(L"DisplayName").vt, VT_BSTR);

    // No host left: the task goes.
    gateway.DeleteTask(kDeploymentName, "0");
    // Neither host survives the pruning, and an empty deployment is deleted rather than stored.
    addTask(kDeploymentName, {kWks020, "no-such-host"});
    hosts.clear();
    gateway.GetPrivateListTaskInstal(&hosts);
    EXPECT_TRUE(hosts.empty());
    EXPECT_EQ(deploymentId(), "none");
}

TEST_F(DeployProgress, ARunningTaskIsRestartedAndFollowsItsNewHostList) {
    // A host that never ends keeps the task running while the gateway prunes it, and WKS-020 gives
    // it something to drop.
    orvoaut::setHostOutcome(toWide(kWks001), orvoaut::HostOutcome::NeverEnds);
    deploy({kWks001, kWks020});
    orvoaut::clearJournal();
    std::set<std::string> hosts;
    gateway.GetPrivateListTaskInstal(&hosts);
    // The order matters: the task is stopped before its host list changes and started again only
    // after the new list is stored.
    EXPECT_EQ(methods(), "CancelTask UpdateTask RunTask");
    for (const auto& e : orvoaut::journal()) {
        if (e.method == "CancelTask" || e.method == "UpdateTask" || e.method == "RunTask") {
            // All three calls carry the same id, so the task is changed in place and not replaced
            // by a new one.
            EXPECT_EQ(e.arguments, "id=" + deploymentId());
        }
    }

    // The server's run follows the host list it is given: a host taken out gets no further events.
    const std::wstring id = addTask(L"plain", {kWks002, kWks003});
    tasks()->RunTask(id);
    IOrvoParamsPtr shorter = tasks()->GetTask(id);
    IOrvoCollectionPtr list = collection();
    list->SetSize(1);
    list->SetAt(0, hostEntry(kWks002));
    IOrvoParamsPtr(shorter->GetItem(L"TASK_INFO_PARAMS"))
        ->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(list)));
    // The list is cut before the clock moves, while the second host has not started yet, so any
    // event of it would have to come from the old list.
    tasks()->UpdateTask(id, shorter);
    orvoaut::advanceClock(std::chrono::minutes(5));
    IOrvoResultSetPtr events =
        tasks()->GetTaskHistory(id, texts({L"hostname"}), nullptr, toWide(kWks003).c_str(), nullptr);
    EXPECT_EQ(events->GetCount(), 0);
    EXPECT_EQ(tasks()->GetTaskHistory(id, texts({L"hostname"}), nullptr, toWide(kWks002).c_str(), nullptr)->GetCount(),
              2);
}

TEST_F(DeployProgress, UpdateSettingsStopsAndRestartsOnlyARunningTask) {
    IOrvoCollectionPtr list = collection();
    list->SetSize(1);
    list->SetAt(0, hostEntry(kWks001));
    IOrvoParamsPtr info = params();
    info->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(list)));
    // The extra item tells the new settings from the old ones when the task is read back.
    info->PutItem(L"marker", _variant_t(L"new"));
    // Having no task to update is no error: the call returns without touching the server's tasks.
    gateway.UpdateTaskDeploySettings(info);  // no task
    EXPECT_EQ(methods(), "");

    const std::wstring id = addTask(kDeploymentName, {kWks001});
    gateway.UpdateTaskDeploySettings(info);
    EXPECT_EQ(methods(), "UpdateTask");
    IOrvoParamsPtr stored = tasks()->GetTask(id);
    EXPECT_EQ(toUtf8(_bstr_t(IOrvoParamsPtr(stored->GetItem(L"TASK_INFO_PARAMS"))->GetItem(L"marker")).wstr()), "new");
    // Only TASK_INFO_PARAMS is exchanged; the package ids in the additional parameters must
    // survive the update.
    EXPECT_EQ(IOrvoParamsPtr(stored->GetItem(L"TASK_ADDITIONAL_PARAMS"))->GetItem(L"TQTSK_RI_PACKAGES_IDS").vt,
              VT_DISPATCH);

    // Keeps the run from ending by itself, so that the next update meets a running task.
    orvoaut::setHostOutcome(toWide(kWks001), orvoaut::HostOutcome::NeverEnds);
    tasks()->RunTask(id);
    orvoaut::clearJournal();
    gateway.UpdateTaskDeploySettings(info);
    EXPECT_EQ(methods(), "CancelTask UpdateTask RunTask");

    // A failed write restarts the stopped task before the error leaves.
    orvoaut::clearJournal();
    orvoaut::failCall("orvoaut.OrvoTasks2", "UpdateTask", 1, E_FAIL, L"disk full");
    // The caller still gets the error of the write itself, not the outcome of the restart that
    // follows it.
    EXPECT_EQ(raised([&] { gateway.UpdateTaskDeploySettings(info); }), E_FAIL);
    EXPECT_EQ(methods(), "CancelTask UpdateTask RunTask");
    EXPECT_TRUE(gateway.isDeployRunning());
}

TEST_F(DeployProgress, PrivateTaskLookupAndProgramNames) {
    // Duplicates: the first wins; case and trailing-blank variants are other tasks.
    addTask(L"Deployment task for corvane brivane web console", {}, {3});
    addTask(kDeploymentName + L" ", {}, {3});
    // The two tasks added so far differ from the name in letter case or by a blank at the end, so
    // neither is found. The lookup then returns a container without the item, hence VT_EMPTY, and
    // not null.
    EXPECT_EQ(
        gateway.GetPrivateTaskParams(kDeploymentName, "TASK_ADDITIONAL_PARAMS")->GetItem(L"TQTSK_RI_PACKAGES_IDS").vt,
        VT_EMPTY);
    std::string names;
    // Unlike the lookup above, asking for program names raises an error when the task does not
    // exist.
    EXPECT_NE(raised([&] { gateway.GetPrivateTaskDeploymentSettings_ProgramName(kDeploymentName, &names); }), S_OK);

    addTask(kDeploymentName, {}, {2, 3, 4});
    addTask(kDeploymentName, {}, {3});
    // The names follow the order of the ids, with ";" between them and none at the end. Ids 1 and
    // 5 give neither a name nor a separator, so {2, 1, 3} yields the names of 2 and 3 with a
    // single ";".
    struct Case {
        std::initializer_list<LONG> ids;
        std::string names;
    };
    for (const Case& c : {Case{{2, 3, 4},
                               "Corvane Endpoint Security 11;Corvane Mobile Device Management;"
                               "Corvane Endpoint Security 11 full image"},
                          Case{{1}, ""}, Case{{1, 5}, ""},
                          Case{{2, 1, 3},
                               "Corvane Endpoint Security 11;Corvane "
                               "Mobile Device Management"}}) {
        // Two tasks of this name are left from the pass before, or from the two lines above the
        // loop at the start, so it takes two calls to begin without one. Otherwise an older task
        // would come first and be read instead.
        gateway.DeleteTask(kDeploymentName, "0");
        gateway.DeleteTask(kDeploymentName, "0");
        addTask(kDeploymentName, {}, c.ids);
        addTask(kDeploymentName, {}, {3});  // a second one of the same name is never read
        // The names are appended to what the string already holds.
        names = "before:";
        gateway.GetPrivateTaskDeploymentSettings_ProgramName(kDeploymentName, &names);
        EXPECT_EQ(names, "before:" + c.names);
    }
}

TEST_F(DeployProgress, ReportSettingsOfTheReportTask) {
    // Both outputs start with old content, because without a report task they must be emptied and
    // not left alone.
    Strings ids{"stale"};
    std::wstring emails = L"stale";
    gateway.GetTaskReportSettings(&ids, &emails);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(emails.empty());

    IOrvoParamsPtr task = taskParams(kReportTaskName, {});
    IOrvoParamsPtr additional = params();
    IOrvoCollectionPtr list = collection();
    list->SetSize(2);
    // The list mixes a number and a text on purpose; both come out as text.
    list->SetAt(0, _variant_t(LONG(12), VT_INT));
    list->SetAt(1, _variant_t(L"7"));
    additional->PutItem(L"TQSRV_TP_EMAIL_REPORT_IDS", _variant_t(static_cast<IDispatch*>(list)));
    // A null BSTR is a valid empty string in COM, and it has to be built by hand here because the
    // constructors for text would allocate one. Reading it must give empty text.
    _variant_t nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    additional->PutItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL", nullText);
    task->PutItem(L"TASK_ADDITIONAL_PARAMS", _variant_t(static_cast<IDispatch*>(additional)));
    tasks()->AddTask(task);
    gateway.GetTaskReportSettings(&ids, &emails);
    EXPECT_EQ(ids, (Strings{"12", "7"}));
    EXPECT_TRUE(emails.empty());
}

TEST_F(DeployProgress, InstallingHostInfoAndItsFailures) {
    const std::wstring id = addTask(kDeploymentName, {kWks001});
    event(id, 3, kWks001, L"no space");
    std::vector<iBVData> rows;
    gateway.GetInstallingHostInfo(&rows, kWks001, "0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], L"ERROR_INSTALL"), "no space");
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_DN"), "Wks-001");

    // An unknown host does not raise an error: the reason goes to the log, no row is added and the
    // row from the first call stays.
    TraceCapture trace;
    gateway.GetInstallingHostInfo(&rows, "no-such-host", "0");
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(trace.contains("Host with id=no-such-host not found: The server has no host no-such-host."));
}

// A deployment to three hosts, one of them failing, followed through the installation view.
TEST_F(DeployProgress, ADeploymentFollowedToItsEnd) {
    orvoaut::setHostOutcome(toWide(kWks003), orvoaut::HostOutcome::Fails);
    deploy({kWks001, kWks020, kWks003});
    // The view replaces the rows it is given, so "stale" must not show up in the result.
    std::vector<iBVData> rows{row("stale")};
    gateway.GetInstallingHosts(&rows, "0");
    EXPECT_EQ(hostList(), (Strings{kWks001, kWks003}));           // WKS-020 needs nothing more
    // Reading the view also prunes the task, which is why WKS-020 is gone from the stored list
    // after this one call.
    EXPECT_EQ(statuses(rows), kWks001 + "=1 " + kWks003 + "=-");  // the second host has not started yet

    orvoaut::advanceClock(std::chrono::minutes(2));
    gateway.GetInstallingHosts(&rows, "0");
    EXPECT_EQ(statuses(rows), kWks003 + "=3");  // the host done left the view
    gateway.DeleteTaskIfDeploySuccess();
    EXPECT_NE(deploymentId(), "none");  // a host failed

    orvoaut::setHostOutcome(toWide(kWks003), orvoaut::HostOutcome::Succeeds);
    // Runs the same task again. The newest event decides, so the second run's success hides the
    // earlier failure and the host leaves the view.
    gateway.RunTask(deploymentId(), "0");
    orvoaut::advanceClock(std::chrono::minutes(2));
    gateway.GetInstallingHosts(&rows, "0");
    EXPECT_TRUE(rows.empty());
    gateway.DeleteTaskIfDeploySuccess();
    EXPECT_EQ(deploymentId(), "none");
}

}  // namespace
