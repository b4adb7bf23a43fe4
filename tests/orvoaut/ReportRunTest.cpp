/*
 * Tests making a report as a PDF, writing it to disk, and the task run that mails reports. The PDF
 * tests look for markers in the finished bytes. The run test steps a settable clock past the end
 * of the run and then reads the task's history and the journal of sent mail, so it never waits.
 */
#include <filesystem>

#include "orvoaut/server/ReportPdf.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TempDirectory.h"

namespace {

using gateway_test::ServerTest;
using quillon_test::TempDirectory;

// The number of pages a PDF's page tree counts (libharu writes it uncompressed).
int pageCount(const std::string& pdf) {
    // Takes the first count after the page tree's marker; 7 is the length of "/Count ", and stoi
    // stops at the first character that is no digit. A text without a count gives -1, which no
    // expected page number equals.
    const auto at = pdf.find("/Type /Pages");
    const auto count = pdf.find("/Count ", at == std::string::npos ? 0 : at);
    return count == std::string::npos ? -1 : std::stoi(pdf.substr(count + 7));
}

TEST(ReportPdf, TitleAndTableOnAsManyPagesAsTheRowsNeed) {
    orvoaut::ReportTable table{L"Übersicht – 東京 hosts", {L"TQHST_WKS_DN", L"TQHST_WKS_STATUS_ID"}, {}};
    struct Case {
        size_t rows;
        // A table without rows still needs one page for its title and header.
        int pages;
    } cases[] = {{0, 1}, {40, 1}, {200, 4}};
    for (const Case& c : cases) {
        table.rows.assign(c.rows, {L"Wks-001 with a name far too long for its column, cut at the edge\r\n", L"0"});
        const std::string pdf = orvoaut::reportPdf(table);
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-") << c.rows;
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << c.rows;
        EXPECT_EQ(pageCount(pdf), c.pages) << c.rows;
    }
}

TEST(ReportPdf, WrittenWholeOrNotAtAll) {
    TempDirectory folder;
    const orvoaut::ReportTable table{L"Report", {L"A"}, {{L"1"}}};
    EXPECT_EQ(orvoaut::writeReportPdf(folder.file("report.pdf"), table), "");
    EXPECT_EQ(quillon_test::readFile(folder.file("report.pdf")).substr(0, 5), "%PDF-");
    // Another account may have to open the report, so it must be readable by others.
    EXPECT_EQ(std::filesystem::status(folder.file("report.pdf")).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    EXPECT_NE(orvoaut::writeReportPdf(folder.file("missing/report.pdf"), table), "");
    size_t files = 0;
    // Adds 1 for each regular file; a leftover from either write would raise the sum above the one
    // report.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);  // nothing left beside it
}

// Sets the clock before the server data is loaded again, and turns the journal on last, so that it
// starts empty of the setup's calls.
class EmailReportRun : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        orvoaut::setNow(std::chrono::system_clock::from_time_t(1780000000));
        orvoaut::reloadServerData();
        ASSERT_TRUE(orvoaut::setUserPassword(L"admin", gateway_test::kAdminPassword));
        tasks = bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", connect());
        orvoaut::enableJournal(true);
    }
    // The newest event of the task as "state:description".
    std::string outcome(const std::wstring& id) {
        IOrvoResultSetPtr events =
            tasks->GetTaskHistory(id, texts({L"task_new_state", L"GNRL_EA_DESCRIPTION"}), nullptr, L"", nullptr);
        if (events->GetCount() == 0) return "none";
        // Relies on the history being ordered from oldest to newest.
        IOrvoParamsPtr last(events->GetItem(events->GetCount() - 1));
        return std::to_string(int32_t(last->GetItem(L"task_new_state"))) + ":" +
               _bstr_t(last->GetItem(L"GNRL_EA_DESCRIPTION")).str();
    }
    IOrvoTasks2Ptr tasks;
};

TEST_F(EmailReportRun, TheSeededTaskMailsItsReportsAtTheEndOfItsRun) {
    const std::wstring id = L"TSK-4";  // "Weekly protection report"
    tasks->RunTask(id);
    EXPECT_EQ(outcome(id), "1:The report task started.");
    // Moves the clock by exactly the length of a run, which is enough to finish it.
    orvoaut::advanceClock(std::chrono::seconds(orvoaut::kReportRunSeconds));
    EXPECT_EQ(outcome(id), "4:The reports were made.");
    std::vector<orvoaut::JournalEntry> mails;
    for (const auto& e : orvoaut::journal())
        if (e.object == "orvoaut.Mail") mails.push_back(e);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].method, "SendMail");
    EXPECT_EQ(mails[0].arguments,
              "to=security-team@corvane.test; subject=Weekly protection report "
              "reports=Protection status of hosts;Viruses found");
    EXPECT_EQ(mails[0].server, "main");
    // The run's host is the server's own; an update during the run keeps it going.
    tasks->RunTask(id);
    tasks->UpdateTask(id, tasks->GetTask(id));
    orvoaut::advanceClock(std::chrono::seconds(orvoaut::kReportRunSeconds));
    EXPECT_EQ(outcome(id), "4:The reports were made.");
    IOrvoParamsPtr stats = tasks->GetTaskStatistics(id);
    // Two runs have finished, yet the count under state 4 is 1: the statistics do not add up
    // earlier runs.
    EXPECT_EQ(int32_t(stats->GetItem(L"4")), 1);
}

}  // namespace
