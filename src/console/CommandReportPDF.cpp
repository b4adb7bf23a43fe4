/*
 * Has the server export a report as a PDF into a given folder and answers the file's name as JSON.
 * Both commands share exportReport and differ in whether the answer carries an "action" member.
 * They write head and body to out themselves, and only once the file has been found, so a failed
 * export writes nothing.
 */
#include "console/CommandReportPDF.h"

#include "console/BVClient.h"
#include "frame/Error.h"
#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <filesystem>
#include <string>

namespace {

// The file name of the exported report, checked to be in the folder.
std::wstring exportReport(BVClient& client, const cgictl::CGI& request) {
    QLOG_DEBUG << "BVClient: CommandExportReport::execute started";
    QLOG_DEBUG << "Going to create report and return it's name only.";
    const std::string folder = request.getParam("RPT_PATH");
    const std::string reportId = request.getParam("RPT_ID");
    std::wstring name;
    client.decorator.CreateReportPDF(reportId, folder, &name);
    QLOG_DEBUG << "Name of generated report: " << toUtf8(name);
    // The server's name comes without the extension: "Q1" becomes "Q1.pdf".
    const std::wstring fileName = name + L".pdf";
    // The request-level commands serve this file next: a name without its file would fail there.
    std::error_code error;
    // With the error code argument a failing lookup does not throw but gives false, so a missing
    // folder ends in the same error as a missing file.
    if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / toUtf8(fileName), error)) {
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError()
                              << cgictl::Error::errinfo_message("The exported report file is missing."));
    }
    return fileName;
}

}  // namespace

std::string reportFileAnswer(bool withAction, const std::wstring& fileName) {
    std::string answer = "Content-Type: application/json\r\n\r\n";
    answer += withAction ? "{\"action\":\"createPDFReport\", \"RPT_NAME\":" : "{\"RPT_NAME\":";
    // Adds the quotes and escapes the name; "Q1.pdf" without the action gives
    // {"RPT_NAME":"Q1.pdf"}.
    appendJsonString(answer, fileName);
    answer += "}";
    return answer;
}

void CommandCreateReportPDF::execute(BVClient& client, std::ostream& out) {
    QLOG_DEBUG << "CommandCreateReportPDF::execute";
    const std::wstring fileName = exportReport(client, *params);
    out << reportFileAnswer(true, fileName);
}

void CommandExportReport::execute(BVClient& client, std::ostream& out) {
    const std::wstring fileName = exportReport(client, *params);
    out << reportFileAnswer(false, fileName);
    QLOG_DEBUG << "BVClient: CommandExportReport::execute finished.";
}
