/*
 * Runs the gateway's two report tasks, the scheduled mail report and the PDF export, against a
 * simulated server, and checks what is sent, what the tasks hold and which files appear. The
 * fixture ties the gateway's clock to the server's: a wait only moves simulated time on, so long
 * waits end at once and each one is recorded. The order of calls is read from the server's
 * journal, which tests clear when earlier calls would blur the result. An export must leave no
 * task behind, whether it succeeds or fails.
 */
#include <filesystem>

#include "GatewayFixture.h"
#include "orvoaut/server/TypedJson.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TimeZoneGuard.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using Strings = std::vector<std::string>;
using quillon_test::TempDirectory;
using quillon_test::TraceCapture;
using std::chrono::milliseconds;

using gateway_test::kReportTaskName;
// Must match the display name the gateway gives its export task: the checks for "none" would also
// pass for a task left under another name.
const std::wstring kExportTaskName = L"Export to PDF for Corvane Brivane Web Console";
const std::wstring kServerHost = L"adm-main.corvane.test";

class ReportExport : public gateway_test::ConnectedGatewayTest {
protected:
    void SetUp() override {
        ConnectedGatewayTest::SetUp();
        // Waiting moves the stand-in's clock on; the gateway dates new tasks by that clock.
        gateway.clock->sleepWith = [this](milliseconds d) {
            // No real time passes. The recorded milliseconds let a test check the rhythm of the
            // polling.
            sleeps.push_back(d.count());
            orvoaut::advanceClock(d);
        };
        gateway.clock->nowFrom = [] { return orvoaut::now(); };
    }

    IOrvoTasks2Ptr tasks() { return bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer); }
    // Gives "none" for a task that can't be found, so a test can compare one string whether it
    // expects a task or not.
    std::string taskIdOf(const std::wstring& name) {
        std::string id;
        return gateway.GetPrivateTaskId(name, &id, "0") ? id : "none";
    }
    IOrvoParamsPtr task(const std::wstring& name) { return tasks()->GetTask(toWide(taskIdOf(name))); }
    static IOrvoParamsPtr item(IOrvoParamsPtr params, const wchar_t* name) { return params->GetItem(name); }

    // The names put into the container that received `marker`, in order.
    static Strings namesPutWith(const std::string& marker) {
        // Two passes over the journal: the first finds the container by its marker, the last match
        // winning if several have it; the second collects the names put into that container, each
        // taken from the first quoted text of the arguments.
        std::string object;
        for (const auto& e : calls("PutItem"))
            if (e.arguments.find("\"" + marker + "\"") != std::string::npos) object = e.object;
        Strings out;
        for (const auto& e : calls("PutItem")) {
            if (e.object != object) continue;
            const auto open = e.arguments.find('"') + 1;
            out.push_back(e.arguments.substr(open, e.arguments.find('"', open) - open));
        }
        return out;
    }
    // The "exportPDF->isTaskRun:" answers in order.
    static std::string checks(const TraceCapture& trace) {
        std::string out;
        for (const auto& text : trace.texts()) {
            const auto at = text.find("exportPDF->isTaskRun:");
            // 21 is the length of the searched text, so what is left is the answer: 1 while the
            // task runs, 0 once it is done.
            if (at != std::string::npos) out += text.substr(at + 21);
        }
        return out;
    }
    std::wstring exportReport(const std::string& id, const std::string& where) {
        std::wstring name = L"unset";
        gateway.CreateReportPDF(id, where, &name);
        return name;
    }

    std::vector<long> sleeps;
    TempDirectory folder;
};

TEST_F(ReportExport, ReportTaskCreatedThenOnlyItsReportsAndAddressesUpdated) {
    std::vector<std::string> ids{"3", "12abc", " -2"}, emails{"a@x.test", "b@y.test"};
    gateway.UpdateTaskReportSettings(&ids, &emails);
    EXPECT_EQ(ids, (Strings{"3", "12abc", " -2"}));  // the lists stay as they were
    ASSERT_EQ(calls("AddTask").size(), 1u);
    EXPECT_TRUE(calls("RunTask").empty());
    EXPECT_EQ(namesPutWith("TASK_CREATION_DATE").at(0), "TASKSCH_LIFETIME");
    EXPECT_EQ(namesPutWith("TASK_CREATION_DATE").at(3), "TASK_CREATION_DATE");
    // The address and id items come last, after the fixed settings: they are the two that a later
    // update sets again.
    EXPECT_EQ(
        namesPutWith("TQSRV_TP_EMAIL_REPORT_ESMTPUSER"),
        (Strings{
            "TQSRV_TP_EMAIL_REPORT_ATTACHMENT_TYPE", "TQSRV_TP_EMAIL_REPORT_ESMTPUSER", "TQSRV_TP_EMAIL_REPORT_FOLDER",
            "TQSRV_TP_EMAIL_REPORT_FORMAT", "TQSRV_TP_EMAIL_REPORT_SAVE", "TQSRV_TP_EMAIL_REPORT_SEND_MAIL",
            "TQSRV_TP_EMAIL_REPORT_SMTPPORT", "TQSRV_TP_EMAIL_REPORT_SMTPSERVER", "TQSRV_TP_EMAIL_REPORT_SUBJECT",
            "TQSRV_TP_EMAIL_REPORT_USE_SERVER_SETTINGS", "TQSRV_TP_EMAIL_REPORT_EMAIL", "TQSRV_TP_EMAIL_REPORT_IDS"}));
    IOrvoParamsPtr created = task(kReportTaskName);
    IOrvoParamsPtr settings = item(created, L"TASK_ADDITIONAL_PARAMS");
    IOrvoParamsPtr info = item(created, L"TASK_INFO_PARAMS");
    EXPECT_EQ(bool(settings->GetItem(L"TQSRV_TP_EMAIL_REPORT_SEND_MAIL")), true);
    EXPECT_EQ(bool(settings->GetItem(L"TQSRV_TP_EMAIL_REPORT_SAVE")), false);
    EXPECT_EQ(int32_t(info->GetItem(L"tqprts-TaskScheduleSubtype")), 8);
    EXPECT_EQ(info->GetItem(L"tqprts-TaskStorageId").vt, VT_EMPTY);
    EXPECT_EQ(info->GetItem(L"tqprts-TaskAccounts").vt, VT_EMPTY);
    EXPECT_EQ(_bstr_t(created->GetItem(L"TASKID_PRODUCT_NAME")).str(), "1093");
    Strings readIds;
    std::wstring readEmails;
    // Ids are stored as numbers, read up to the first character that doesn't fit: "12abc" is 12
    // and " -2" is -2. Each address is followed by a semicolon, the last one too.
    gateway.GetTaskReportSettings(&readIds, &readEmails);
    EXPECT_EQ(readIds, (Strings{"3", "12", "-2"}));
    EXPECT_EQ(readEmails, L"a@x.test;b@y.test;");

    // The second call finds the task and changes its two items only; no ids, no addresses.
    const std::string before = orvoaut::saveTypedJson(_variant_t(static_cast<IDispatch*>(created)));
    orvoaut::clearJournal();
    std::vector<std::string> none;
    gateway.UpdateTaskReportSettings(&none, &none);
    EXPECT_TRUE(calls("AddTask").empty());
    EXPECT_EQ(calls("UpdateTask").size(), 1u);
    IOrvoParamsPtr updated = task(kReportTaskName);
    IOrvoParamsPtr newSettings = item(updated, L"TASK_ADDITIONAL_PARAMS");
    EXPECT_EQ(_bstr_t(newSettings->GetItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL")).str(), "");
    EXPECT_EQ(IOrvoCollectionPtr(newSettings->GetItem(L"TQSRV_TP_EMAIL_REPORT_IDS"))->GetCount(), 0);
    // Everything else as it was.
    newSettings->PutItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL", settings->GetItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL"));
    // The earlier copy still holds the old values. Once both are back in place, comparing the
    // whole task as text finds any other item the update touched.
    newSettings->PutItem(L"TQSRV_TP_EMAIL_REPORT_IDS", settings->GetItem(L"TQSRV_TP_EMAIL_REPORT_IDS"));
    EXPECT_EQ(orvoaut::saveTypedJson(_variant_t(static_cast<IDispatch*>(updated))), before);
}

TEST_F(ReportExport, AnAddressWithALineBreakIsRefusedBeforeAnythingIsSent) {
    // A line break inside an address could add header lines such as Bcc to the mail.
    for (const char* bad : {"a@x.test\r\nBcc: all@x.test", "a@x.test\n", "\ta@x.test"}) {
        orvoaut::clearJournal();
        // The bad address comes second: the whole list must be checked before the first call goes
        // out, even the search for the task.
        std::vector<std::string> ids{"1"}, emails{"ok@x.test", bad};
        EXPECT_THROW(gateway.UpdateTaskReportSettings(&ids, &emails), E::InvalidRequestError);
        EXPECT_TRUE(orvoaut::journal().empty());
    }
    EXPECT_EQ(taskIdOf(kReportTaskName), "none");
}

TEST_F(ReportExport, FirstRunIsTheUtcTimeOfLocalMidnight) {
    // POSIX zone names count west as positive, so UTC-3 lies three hours ahead of UTC. Local
    // midnight is then 21:00 UTC, and for IST-5:30 it is 18:30. The stored date stays the local
    // one, the 28th, although that moment falls on the 27th in UTC.
    struct Case {
        const char* zone;
        std::time_t now;  // 10:00 local time on 2026-05-28
        std::string hourLine;
        int hour, minute;
    } cases[] = {
        {"UTC-3", 1779951600, " Set Hour =21", 21, 0},      // 07:00 UTC
        {"IST-5:30", 1779942600, " Set Hour =18", 18, 30},  // 04:30 UTC
        {"EST5", 1779980400, " Set Hour =5", 5, 0},         // 15:00 UTC
    };
    for (const Case& c : cases) {
        quillon_test::TimeZoneGuard zone(c.zone);
        // A task that is already there would only get new ids and addresses and keep the first run
        // of the previous zone.
        gateway.DeleteTask(kReportTaskName, "0");
        gateway.clock->nowFrom = [&] { return std::chrono::system_clock::from_time_t(c.now); };
        TraceCapture trace;
        std::vector<std::string> ids{"1"}, emails{"a@x.test"};
        gateway.UpdateTaskReportSettings(&ids, &emails);
        EXPECT_TRUE(trace.contains(c.hourLine)) << c.zone;
        IOrvoParamsPtr created = task(kReportTaskName);
        SYSTEMTIME first{}, made{};
        ASSERT_TRUE(VariantTimeToSystemTime(double(created->GetItem(L"TASKSCH_FIRST_EXECUTION_TIME")), &first));
        ASSERT_TRUE(VariantTimeToSystemTime(double(created->GetItem(L"TASK_CREATION_DATE")), &made));
        EXPECT_EQ(std::make_tuple(first.wYear, first.wMonth, first.wDay, first.wHour, first.wMinute, first.wSecond),
                  std::make_tuple(2026, 5, 28, c.hour, c.minute, 0))
            << c.zone;
        EXPECT_EQ(std::make_tuple(made.wHour, made.wMinute), std::make_tuple(10, 0)) << c.zone;  // local time
    }
}

TEST_F(ReportExport, WaitsUntilTheTaskIsDoneThenNamesTheFile) {
    // The first look at the task comes after 5 seconds, then one each second. A run of 8 seconds
    // is still going at 5, 6 and 7 and done at 8: four waits and the answers 1110.
    struct Case {
        int64_t runSeconds;
        std::vector<long> sleeps;
        std::string checks;
    } cases[] = {
        {2, {5000}, "0"},
        {5, {5000}, "0"},
        {8, {5000, 1000, 1000, 1000}, "1110"},
    };
    for (const Case& c : cases) {
        orvoaut::setReportRunSeconds(c.runSeconds);
        sleeps.clear();
        orvoaut::clearJournal();
        TraceCapture trace;
        // The returned name has no extension; the file in the folder has .pdf added.
        EXPECT_EQ(exportReport("1", folder.path().string()), L"Protection status of hosts");
        EXPECT_EQ(sleeps, c.sleeps) << c.runSeconds;
        EXPECT_EQ(checks(trace), c.checks) << c.runSeconds;
        EXPECT_EQ(quillon_test::readFile(folder.file("Protection status of hosts.pdf")).substr(0, 5), "%PDF-");
        EXPECT_EQ(taskIdOf(kExportTaskName), "none");  // deleted once done
        EXPECT_EQ(calls("GetReportInfo").at(0).arguments, "id=1");
    }
    // What the export task was given.
    Strings sent;
    // Still the journal of the last row. The values come in the order they were put, not in the
    // order of the names here; 7 is the length of " value=".
    for (const auto& e : calls("PutItem"))
        for (const char* name : {"\"TQSRV_TP_EMAIL_REPORT_SEND_MAIL\"", "\"TQSRV_TP_EMAIL_REPORT_SAVE\"",
                                 "\"TQSRV_TP_EMAIL_REPORT_FOLDER\"", "\"tqprts-TaskScheduleSubtype\""})
            if (e.arguments.find(name) != std::string::npos)
                sent.push_back(e.arguments.substr(e.arguments.find(" value=") + 7));
    sent.resize(4);  // the server's own copy of the task follows
    // In order: subtype, folder, save, send mail. The mail report has the last two the other way
    // round, as the export saves a file and sends nothing.
    EXPECT_EQ(sent,
              (Strings{"VT_INT 256", "VT_BSTR \"" + folder.path().string() + "\"", "VT_BOOL True", "VT_BOOL False"}));
}

TEST_F(ReportExport, AnExportThatDoesNotEndWellDeletesItsTask) {
    // The path is a function because it may depend on the temporary folder. Id 12abc is read as
    // 12, a report the server doesn't have.
    struct Case {
        const char* what;
        std::string id;
        std::function<std::string(const TempDirectory&)> where;
        std::string error;
    } cases[] = {
        {"missing folder", "1", [](const TempDirectory& f) { return f.file("missing"); }, "ended in state 3"},
        {"relative folder", "1", [](const TempDirectory&) { return std::string("reports"); }, "ended in state 3"},
        {"unknown report", "12abc", [](const TempDirectory& f) { return f.path().string(); }, "ended in state 3"},
        {"no file name", "7", [](const TempDirectory& f) { return f.path().string(); }, "ended in state 3"},
    };
    for (const Case& c : cases) {
        sleeps.clear();
        orvoaut::clearJournal();
        std::wstring name = L"unset";
        try {
            gateway.CreateReportPDF(c.id, c.where(folder), &name);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const E::InternalServerError& e) {
            EXPECT_NE(attribute<E::errinfo_message>(e).find(c.error), std::string::npos) << c.what;
        }
        // After a failure the caller's name must be untouched, the folder empty and the task gone.
        // The report's details are asked for only after a good run.
        EXPECT_EQ(name, L"unset") << c.what;
        EXPECT_EQ(taskIdOf(kExportTaskName), "none") << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.what;
        EXPECT_TRUE(calls("GetReportInfo").empty()) << c.what;
    }
}

TEST_F(ReportExport, NeverDoneStopsAfterThreeHundredSeconds) {
    orvoaut::setHostOutcome(kServerHost, orvoaut::HostOutcome::NeverEnds);
    std::wstring name;
    EXPECT_THROW(gateway.CreateReportPDF("1", folder.path().string(), &name), E::InternalServerError);
    // With a first wait of 5000 and steps of 1000, the limit is reached after 296 waits. Giving up
    // must also delete the task.
    long total = 0;
    for (long s : sleeps) total += s;
    EXPECT_EQ(total, 300000);
    EXPECT_EQ(sleeps.front(), 5000);
    EXPECT_EQ(calls("DeleteTask").size(), 1u);
}

TEST_F(ReportExport, ReportIdsAreReadAsTheirLeadingDigits) {
    TraceCapture trace;
    EXPECT_EQ(toUtf8(exportReport("5x", folder.path().string())), "Übersicht der Rechner – Gruppen");
    EXPECT_EQ(quillon_test::readFile(folder.file("Übersicht der Rechner – Gruppen.pdf")).substr(0, 5), "%PDF-");
    EXPECT_EQ(calls("GetReportInfo").at(0).arguments, "id=5");
    EXPECT_TRUE(trace.contains("sReportID=5x path=" + folder.path().string()));

    orvoaut::clearJournal();
    // Report 12 doesn't exist, so the export fails, but the id it tried is still in the journal.
    EXPECT_THROW(exportReport("12abc", folder.path().string()), E::InternalServerError);
    Strings reportItems;
    for (const auto& e : calls("SetAt"))
        if (e.arguments.rfind("index=0 value=VT_INT", 0) == 0) reportItems.push_back(e.arguments);
    ASSERT_FALSE(reportItems.empty());
    EXPECT_EQ(reportItems.front(), "index=0 value=VT_INT 12");
}

TEST_F(ReportExport, AnEarlierExportTaskIsDeletedFirst) {
    // A task left behind by an earlier run, with nothing but the name by which the gateway will
    // look for it.
    IOrvoParamsPtr left = params();
    left->PutItem(L"DisplayName", kExportTaskName.c_str());
    const std::string leftId = _bstr_t(tasks()->AddTask(left)).str();
    orvoaut::clearJournal();
    exportReport("1", folder.path().string());
    const auto journal = orvoaut::journal();
    // Index of the first call whose arguments begin with the given text; empty text matches any
    // call of that method, and -1 means none.
    auto position = [&](const std::string& method, const std::string& arguments) {
        for (size_t i = 0; i < journal.size(); ++i)
            if (journal[i].method == method && journal[i].arguments.find(arguments) == 0) return long(i);
        return -1L;
    };
    EXPECT_LT(position("CancelTask", "id=" + leftId), position("DeleteTask", "id=" + leftId));
    EXPECT_LT(position("DeleteTask", "id=" + leftId), position("AddTask", ""));
    // Needed because a missing DeleteTask would give -1, and that would pass the comparison above.
    EXPECT_GE(position("DeleteTask", "id=" + leftId), 0);
    EXPECT_EQ(taskIdOf(kExportTaskName), "none");
}

TEST_F(ReportExport, FailuresAfterTheTaskWasAddedDeleteIt) {
    // A failing server call comes through with its own code, but an object that can't be created
    // comes as InternalServerError. In each row the task has been added by then and must be
    // removed.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;  // "com <hr>" or "program"
    } cases[] = {
        {"report info", [] { orvoaut::failCall("orvoaut.OrvoReports", "GetReportInfo", 1, E_FAIL, L"busy"); },
         "com " + std::to_string(E_FAIL)},
        {"run", [] { orvoaut::failCall("orvoaut.OrvoTasks", "RunTask", 1, E_ACCESSDENIED, L"no"); },
         "com " + std::to_string(E_ACCESSDENIED)},
        {"reports object", [] { orvoaut::failCreation(L"orvoaut.OrvoReports", E_OUTOFMEMORY); }, "program"},
    };
    for (const Case& c : cases) {
        c.arrange();
        std::string error = "none";
        try {
            exportReport("1", folder.path().string());
        } catch (const _com_error& e) {
            error = "com " + std::to_string(e.Error());
        } catch (const E::InternalServerError&) {
            error = "program";
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(taskIdOf(kExportTaskName), "none") << c.what;
    }
}

}  // namespace
