// The request-level report commands: the road of images, pages and files, report exports, the PDF download and
// the serving of an exported PDF.

#include "CommandsFixture.h"

#include "commands/CommandDefaultActions.h"
#include "commands/CommandOfServingPDFReport.h"
#include "commands/CommandPDFReports.h"
#include "frame/TextConversion.h"
#include "packages/PackageManager.h"
#include "pipeline/TransferSlots.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <typeindex>

namespace quillon_test {
namespace {

const char kChrome[] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
// Stops just before "filename=", so that each test can append the name, the blank line and the
// bytes it expects.
const std::string kPdfHead = "Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; ";

// Fills the text with a run of 90 printable characters: byte 0 is '%' (37), byte 89 is '~' (126),
// and byte 90 is '%' again. Since 2048 is not a multiple of 90, a lost or repeated piece of that
// size shifts the pattern and shows in a comparison.
std::string bytesOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('%' + i % 90);
    return bytes;
}

// Logs in while the fixture is constructed, so each test starts with a live session and its SID.
// Commands are reached either through the inherited make and run, or through serve, which
// constructs a serving command directly and lets the test inspect its output stream.
class ReportRequests : public CommandsTest {
protected:
    ReportRequests() : sid(login()) {}

    void writeSessionFile(const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before a command reads it. Binary mode keeps line ends unchanged, and empty bytes still
        // create the file.
        std::ofstream((sessionFolder(sid) / name).string(), std::ios::binary) << bytes;
    }
    // Runs a serving command made with `out` and returns its result (the error answer, if any).
    template <class Command, class... Extra>
    std::string serve(cgictl::CGI request, std::ostream& out, Extra... extra) {
        // The request is taken by value, so the SID goes into a copy and the caller's request
        // stays as it was.
        request.setParam("SID", sid);
        // Arguments in extra go to the end of the constructor call; the PDF serving command gets
        // its package manager this way.
        Command command(&options, &storage, &storageLock, request, &out, extra...);
        command();
        return command.getResult();
    }

    const std::string sid;
};

TEST_F(ReportRequests, EachActionGetsTheClassOfItsRow) {
    // type_index is used because type_info itself cannot be copied into a table.
    const std::pair<const char*, std::type_index> rows[] = {
        {"getPackageData", typeid(cgictl::CommandGetSomePDFs)},
        {"getReportIMG", typeid(cgictl::CommandGetSomePDFs)},
        {"exportXML", typeid(cgictl::CommandGetSomePDFs)},
        {"exportHTML", typeid(cgictl::CommandGetSomePDFs)},
        {"getDashboard", typeid(cgictl::CommandGetSomePDFs)},
        {"executeReport", typeid(cgictl::CommandGetSomePDFs)},
        {"exportReport", typeid(cgictl::CommandExportMyReport)},
        {"createPDFReport", typeid(cgictl::CommandCreatePDFReport)},
        {"downloadPDFReport", typeid(cgictl::CommandDownloadPDFReport)},
        {"servePDF", typeid(cgictl::CommandOfServingPDFReport)},
        {"getReportHTML", typeid(cgictl::CommandDefaultActions)},
        {"createDashboard", typeid(cgictl::CommandDefaultActions)},
    };
    for (const auto& [action, type] : rows) {
        const auto command = make(makeRequest({{"action", action}}));
        // typeid gives the class of the object actually made only when applied to a reference to a
        // polymorphic object; on the pointer it would name the pointer type.
        const auto& made = *command;
        EXPECT_EQ(std::type_index(typeid(made)), type) << action;
    }
}

TEST_F(ReportRequests, FileActionsAnswerTheCookieLineAndTheClientsAnswer) {
    options.installPath = L"/opt/quillon";
    for (const char* action : {"getReportIMG", "exportXML", "getDashboard", "executeReport"}) {
        const std::string answer = run(makeRequest({{"action", action}, {"SID", sid}}));
        EXPECT_TRUE(isAnswerWithCookie(
            answer, "", sid, "Content-Type: application/json\r\n\r\n{\"action\":\"" + std::string(action) + "\"}"))
            << answer;
        // The journal's last entry is the request as the server got it. The browser sent none of
        // the three values checked here, so the command must have added them: the session's own
        // folder, the install path as narrow text, and the version.
        const cgictl::CGI seen = server.journal().back().request;
        EXPECT_EQ(seen.getParam("RPT_PATH"), sessionFolder(sid).string());
        EXPECT_EQ(seen.getParam("DATA_PATH"), "/opt/quillon");
        EXPECT_EQ(seen.getParam("version"), "10.0.144");
    }
}

// The comparison is case-sensitive: "PDF" asks for the post action, while "pdf", "XML" and an
// empty type do not. The answer to the browser is the same in all four cases.
TEST_F(ReportRequests, ExportsAskForThePostActionOnlyForAnExactPdfType) {
    const std::pair<const char*, bool> types[] = {{"PDF", true}, {"pdf", false}, {"XML", false}, {"", false}};
    for (const auto& [type, postAction] : types) {
        const auto command = make(makeRequest({{"action", "exportReport"}, {"RPT_TYPE", type}, {"SID", sid}}));
        (*command)();
        EXPECT_EQ(command->hasPostAction(), postAction) << type;
        EXPECT_TRUE(isAnswerWithCookie(command->getResult(), "", sid,
                                       "Content-Type: application/json\r\n\r\n{\"action\":\"exportReport\"}"))
            << command->getResult();
    }
    // "createPDFReport" is the console's "exportReport".
    const std::string answer = run(makeRequest({{"action", "createPDFReport"}, {"RPT_TYPE", "PDF"}, {"SID", sid}}));
    // The journal shows the name the server was called with, not the one the browser sent; the
    // answer below carries the server's name too.
    EXPECT_EQ(server.journal().back().action, "exportReport");
    EXPECT_EQ(server.journal().back().request.getParam("RPT_PATH"), sessionFolder(sid).string());
    EXPECT_TRUE(
        isAnswerWithCookie(answer, "", sid, "Content-Type: application/json\r\n\r\n{\"action\":\"exportReport\"}"));
}

// The export holds the storage lock only for its lookup: the record must outlive an erasure meanwhile.
TEST_F(ReportRequests, ExportSurvivesTheSessionsErasureWhileItRuns) {
    // Set before the export starts; otherwise the export could finish before the session is
    // erased.
    server.holdAction("exportReport");
    auto export_ = std::async(std::launch::async, [&] {
        const auto command = make(makeRequest({{"action", "exportReport"}, {"RPT_TYPE", "PDF"}, {"SID", sid}}));
        (*command)();
        return command->getResult();
    });
    // Returns once the export is waiting in the server, so the erasure below falls in the middle
    // of its run.
    server.awaitHeld(1);
    {
        // Getting the exclusive lock here also proves that the waiting export does not hold it; if
        // it did, the test would hang at this line.
        boost::unique_lock<cgictl::SessionStorageLock> lock(storageLock);
        storage.erase(sid);
    }
    // Has to come before get, which waits for the export to end.
    server.release();
    EXPECT_TRUE(isAnswerWithCookie(export_.get(), "", sid,
                                   "Content-Type: application/json\r\n\r\n{\"action\":\"exportReport\"}"));
}

TEST_F(ReportRequests, DownloadSendsTheWholeFileInBlocks) {
    // An empty file must still produce the complete head, and 3000 bytes cover a length that is no
    // multiple of 2048.
    for (const std::size_t size : {std::size_t{0}, std::size_t{2048}, std::size_t{3000}}) {
        const std::string name = "week-" + std::to_string(size) + ".pdf";
        writeSessionFile(name, bytesOfSize(size));
        std::ostringstream out;
        // Has to exist before the command runs in order to catch its trace line.
        TraceCapture trace;
        EXPECT_EQ(
            serve<cgictl::CommandDownloadPDFReport>(
                makeRequest({{"action", "downloadPDFReport"}, {"RPT_NAME", name}, {"HTTP_USER_AGENT", kChrome}}), out),
            "");
        // Compared inside EXPECT_TRUE so that a failure prints the size instead of thousands of
        // bytes.
        EXPECT_TRUE(out.str() == kPdfHead + "filename=" + name + "\r\n\r\n" + bytesOfSize(size)) << size;
        // The leading "] " ties the number to its first digit: "] 0 bytes" is not found in "] 3000
        // bytes".
        EXPECT_TRUE(trace.contains("] " + std::to_string(size) + " bytes from report sended")) << size;
    }
}

// A report's download is a transfer: with every slot taken it is refused before any byte is written.
TEST_F(ReportRequests, DownloadTakesATransferSlot) {
    writeSessionFile("week.pdf", bytesOfSize(2048));
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    // Takes the only slot; the Slot object below then stands for it and gives it back when
    // destroyed. The optional lets the test end it midway.
    ASSERT_TRUE(slots->tryTake());
    std::optional<cgictl::TransferSlots::Slot> other(slots);
    // Does not use serve, because the slots have to be set between constructing the command and
    // calling it.
    const auto download = [&](std::string& served) {
        std::ostringstream out;
        cgictl::CGI request =
            makeRequest({{"action", "downloadPDFReport"}, {"RPT_NAME", "week.pdf"}, {"HTTP_USER_AGENT", kChrome}});
        request.setParam("SID", sid);
        cgictl::CommandDownloadPDFReport command(&options, &storage, &storageLock, request, &out);
        command.setTransferSlots(slots);
        command();
        served = out.str();
        return command.getResult();
    };
    std::string served;
    const std::string refused = download(served);
    EXPECT_NE(refused.find(cgictl::kTransfersTaken), std::string::npos) << refused;
    EXPECT_EQ(served, "");
    other.reset();
    EXPECT_EQ(download(served), "");
    // Checks the length alone: the head, the file name with its blank line, and the 2048 bytes of
    // the report.
    EXPECT_EQ(served.size(), kPdfHead.size() + std::string("filename=week.pdf\r\n\r\n").size() + 2048);
    // The download must give back the slot it took itself.
    EXPECT_EQ(slots->running(), 0u);
}

TEST_F(ReportRequests, DownloadNamesOnlyFilesOfTheSessionsFolder) {
    // Puts a real file where "../x" leads, so that the refusal cannot come from the file merely
    // being absent.
    std::ofstream((sessionFolder(sid).parent_path() / "x").string()) << "another session's";
    writeSessionFile("12a", "");
    // Makes sure that "12a" is absent. It is an acceptable name, so it gets as far as opening the
    // file and fails with a different error from the names above it.
    std::filesystem::remove((sessionFolder(sid) / "12a").string());
    // Names with either kind of slash, the empty name, the two dot names and a name with a line
    // break all get error id 0. A line break would also split the Content-Disposition line that
    // carries the name.
    const std::pair<const char*, const char*> names[] = {
        {"../x", "\"id\":0"}, {"1/2", "\"id\":0"},  {"", "\"id\":0"},         {".", "\"id\":0"},
        {"..", "\"id\":0"},   {"a\\b", "\"id\":0"}, {"a\nb.pdf", "\"id\":0"}, {"12a", "can't open PDF report "},
    };
    for (const auto& [name, error] : names) {
        std::ostringstream out;
        const std::string answer = serve<cgictl::CommandDownloadPDFReport>(
            makeRequest({{"action", "downloadPDFReport"}, {"RPT_NAME", name}, {"HTTP_USER_AGENT", kChrome}}), out);
        EXPECT_EQ(out.str(), "") << name;
        EXPECT_NE(answer.find(error), std::string::npos) << name << ": " << answer;
    }
    std::ostringstream out;
    // A missing RPT_NAME has an error of its own, unlike the empty one in the table.
    EXPECT_NE(serve<cgictl::CommandDownloadPDFReport>(makeRequest({{"action", "downloadPDFReport"}}), out)
                  .find("No CGI param RPT_NAME found"),
              std::string::npos);
    EXPECT_EQ(out.str(), "");
}

// Feeds the serving command with the text a finished export answered. The command gets it in the
// "result" parameter and has to find the file name in it before it can write anything.
class ServePdf : public ReportRequests {
protected:
    std::string servePdf(const std::string& result, std::ostream& out) {
        return serve<cgictl::CommandOfServingPDFReport>(
            makeRequest({{"action", "exportReport"}, {"result", result}, {"HTTP_USER_AGENT", kChrome}}), out,
            packageManager);
    }
    // The collected answer of a PDF export: cookie line, head, compact body.
    std::string exportAnswer(const std::string& body) {
        return "Set-Cookie: SID=" + sid + "; expires=Thu, 10-Dec-2026 22:04:31 GMT; SameSite=Strict\r\n" +
               "Content-Type: application/json\r\n\r\n" + body;
    }

    boost::shared_ptr<cgictl::PackageManager> packageManager = boost::make_shared<cgictl::PackageManager>();
};

TEST_F(ServePdf, ServesTheFileTheExportNamed) {
    writeSessionFile("Viruses found.pdf", "%PDF-1.3 report");
    // The name contains quotes, so the answer that carries it unescaped below is not valid JSON.
    writeSessionFile("Über \"1\".pdf", "%PDF-1.3 other");
    const std::pair<std::string, std::string> cases[] = {
        {"{\"action\":\"createPDFReport\", \"RPT_NAME\":\"Viruses found.pdf\"}",
         "filename=Viruses found.pdf\r\n\r\n%PDF-1.3 report"},
        // Written unescaped by the export: found all the same.
        {"{\"action\":\"createPDFReport\", \"RPT_NAME\":\"Über \"1\".pdf\"}",
         "filename=Über \"1\".pdf\r\n\r\n%PDF-1.3 other"},
    };
    for (const auto& [body, tail] : cases) {
        std::ostringstream out;
        // The empty result means that there was no error answer; what was served is in the stream.
        EXPECT_EQ(servePdf(exportAnswer(body), out), "");
        EXPECT_EQ(out.str(),
                  "Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; " + tail);
    }
}

TEST_F(ServePdf, AnAnswerWithoutAFileIsAnErrorWithoutHead) {
    // If the command cut "../x" down to its last part, it would find this file and serve it, and
    // the test would fail.
    writeSessionFile("x", "x");
    // An error from the export is passed on with its own id and message. Answers without a usable
    // file name give id 0, whereas "gone.pdf" is acceptable as a name and fails because there is
    // no such file.
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Type: "
         "application/json\r\n\r\n{\"action\":\"exportReport\",\"error\":{\"id\":5,\"message\":\"busy\"}}",
         "\"error\":{\"id\":5,\"message\":\"busy\"}"},
        {exportAnswer("{\"action\":\"createPDFReport\"}"), "\"id\":0"},
        {exportAnswer("{\"action\":\"createPDFReport\", \"RPT_NAME\":\"../x\"}"), "\"id\":0"},
        {exportAnswer("{\"action\":\"createPDFReport\", \"RPT_NAME\":\"gone.pdf\"}"), "doesn't exist"},
        {"no answer at all", "\"id\":0"},
    };
    for (const auto& [result, error] : cases) {
        std::ostringstream out;
        const std::string answer = servePdf(result, out);
        // The head must not be written until the file has been found, or the browser would get a
        // PDF head followed by an error.
        EXPECT_EQ(out.str(), "") << result;
        EXPECT_NE(answer.find(error), std::string::npos) << result << ": " << answer;
    }
}

TEST_F(ServePdf, WaitsForTheSessionsRunningCommand) {
    writeSessionFile("r.pdf", "%PDF-");
    server.holdAction("getHosts");
    auto hosts = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getHosts"}, {"SID", sid}}));
    });
    // The other command must already be running before serving starts, or there would be nothing
    // to wait for.
    server.awaitHeld(1);
    std::ostringstream out;
    auto served = std::async(std::launch::async, [&] {
        return servePdf(exportAnswer("{\"action\":\"createPDFReport\", \"RPT_NAME\":\"r.pdf\"}"), out);
    });
    // Serving has to be still blocked after 100 milliseconds. A slow machine cannot make this
    // check fail, since slowness only prolongs the wait.
    EXPECT_EQ(served.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Without the release, both get calls below would block for good.
    server.release();
    hosts.get();
    EXPECT_EQ(served.get(), "");
    // The stream is written on the other thread, so it is read only after served.get has returned.
    EXPECT_NE(out.str().find("%PDF-"), std::string::npos);
}

}  // namespace
}  // namespace quillon_test
