/*
 * Serves the report and dashboard requests: some commands have the gateway list, create or name
 * reports, others read the resulting files back and send them. The two halves meet only in the
 * file path, which both build from the folder and a digits-only number, so the server must have
 * written under the same pair before a reading command finds its file. Commands that send a file's
 * content open or render it first and write their head afterwards. A missing file thus leaves the
 * output untouched, and the error can still be answered in its place.
 */
#include "console/CommandReports.h"

#include "appfolder/SessionFileProblem.h"
#include "appfolder/TraceablePath.h"
#include "console/BVClient.h"
#include "console/ReportRendering.h"
#include "frame/DownloadHeads.h"
#include "frame/Error.h"
#include "frame/StreamCopy.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

const char kPngHead[] = "Content-Type:image/png; \r\n\r\n";
constexpr std::size_t kXmlBlock = 1024;

// A report id or dashboard type: it becomes part of a file name, so nothing but digits ("../x" would
// reach outside the report folder).
std::string numberParam(const cgictl::CGI& request, const std::string& name) {
    const std::string value = request.getParam(name);
    // Nine digits also keep the number within 32 bits, as 999999999 is below 2147483647. The text
    // is used as it came: "007" names data007.xml, not data7.xml.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(
                                  "CGI param " + name + " must be 1 to 9 decimal digits"));
    return value;
}

// The reading and the deleting command both take the path from here, so they cannot end up with
// different files. Folder "/srv/s" and name "3" give "/srv/s/dashboard3_0.png".
std::string firstDashboardChart(const std::string& rptPath, const std::string& name) {
    return rptPath + "/dashboard" + name + "_0.png";
}

// The answer to a file that is not there names the file, not the server's folder (which holds the session id).
std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Opened before any head is written: a missing image answers the error alone.
void writeImage(const std::string& file, std::ostream& out) {
    std::ifstream image(file, std::ios::binary);
    if (!image) {
        cgictl::journalUnreadableSessionFile("can't open image", file);
        throw std::runtime_error("can't open image " + fileNameOf(file));
    }
    // The image is held in memory as a whole, and only then does the head go out.
    const std::string bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    out << kPngHead;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void CommandGetEnumReports::execute(BVClient& client, std::ostream& out) {
    client.decorator.GetEnumReports(&rows);
    // The rows must be sorted between the gateway's filling them and the answer that lists them.
    sortRows("RPT_DN", true);
    writeAnswer(out);
}

void CommandExecuteReport::execute(BVClient& client, std::ostream& out) {
    const std::string rptPath = params->getParamOr("RPT_PATH", "");
    // Checked ahead of the gateway call, so a malformed id never reaches the server.
    const std::string id = numberParam(*params, "RPT_ID");
    client.decorator.ExecuteReport(id, rptPath);
    writeAnswer(out);
}

void CommandGetReportHTML::execute(BVClient&, std::ostream& out) {
    const bool isExport = params->getBoolParamOr("isExport", true);
    const std::string dataPath = params->getParamOr("DATA_PATH", "");
    const std::string id = numberParam(*params, "RPT_ID");
    const std::string rptPath = params->getParamOr("RPT_PATH", "");
    // The whole page is rendered into a string before the head is written, so an exception from
    // the rendering leaves no half answer behind.
    const std::string page = renderReportHTML(rptPath, id, dataPath, isExport);
    out << "Content-Type:text/html; charset=utf-8\r\n\r\n" << page << "\r\n";
}

void CommandGetReportIMG::execute(BVClient&, std::ostream& out) {
    const std::string id = numberParam(*params, "RPT_ID");
    const std::string rptPath = params->getParamOr("RPT_PATH", "");
    writeImage(rptPath + "/chart" + id + ".png", out);
}

void CommandGetDashboard::execute(BVClient&, std::ostream& out) {
    const std::string name = numberParam(*params, "TQDSH_OPT_FILENAME");
    const std::string rptPath = params->getParamOr("RPT_PATH", "");
    writeImage(firstDashboardChart(rptPath, name), out);
}

void CommandCreateDashboard::execute(BVClient& client, std::ostream& out) {
    const std::string name = numberParam(*params, "TQDSH_OPT_FILENAME");
    const std::string rptPath = params->getParamOr("RPT_PATH", "");
    const std::string firstChart = firstDashboardChart(rptPath, name);
    // With the old chart gone, a later "getDashboard" cannot show it as the new one when the
    // drawing fails. A failed delete is only logged, because a dashboard drawn for the first time
    // has no file yet.
    if (std::remove(firstChart.c_str()) == 0)
        QLOG_DEBUG << " Prepare CreateDashboard: delete file - " << cgictl::traceablePath(firstChart);
    else
        QLOG_DEBUG << " Prepare CreateDashboard: is not deleted file - " << cgictl::traceablePath(firstChart);
    client.decorator.CreateDiagram(name, rptPath);
    writeAnswer(out);
}

void CommandGetReportXML::execute(BVClient& client, std::ostream& out) {
    const std::string rptPath = params->getParam("RPT_PATH");
    const std::string id = numberParam(*params, "RPT_ID");
    const std::string file = rptPath + "/data" + id + ".xml";
    QLOG_DEBUG << "load report from " << cgictl::traceablePath(file);
    std::ifstream report(file, std::ios::binary);
    if (!report.is_open()) {
        cgictl::journalUnreadableSessionFile("can't open XML report", file);
        throw std::runtime_error("can't open XML report " + fileNameOf(file));
    }

    std::wstring name;
    // Asked for while nothing is written yet: an exception from the gateway after the head would
    // land in the middle of the attachment.
    client.decorator.GetReportName(id, &name);
    // The extension inside the name: the quoted forms of the name then hold it within their quotes.
    const std::string namePart =
        getContentDispositionFileName(name + L".xml", "report.xml", params->getParam("HTTP_USER_AGENT"));
    out << "Content-Type: text/xml\r\n"
        << "Content-Disposition: attachment; " << namePart << "\r\n\r\n";

    // From here on the head is out, so the outcome of the copy can only be logged, not answered as
    // an error.
    const std::size_t total = copyInBlocks(report, out, kXmlBlock);
    QLOG_DEBUG << total << " bytes from report sended";
}
