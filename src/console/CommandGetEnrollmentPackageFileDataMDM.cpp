/*
 * Answers requests about the files of an enrollment package: a description as JSON, the bytes of a
 * chosen file or a part of it, and, for a QR link, either the file or an HTML page. Each command
 * first asks the server to describe the file and then acts on the returned status and the
 * MDMPackageFileInfo. The commands that send a file finish their own checks before the first
 * write, because output already sent cannot be replaced by an error.
 */
#include "console/CommandGetEnrollmentPackageFileDataMDM.h"

#include "console/BVClient.h"
#include "console/ByteRange.h"
#include "console/MDMPackageFileInfo.h"
#include "console/RequestValues.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "gateway/MDMIds.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <sstream>
#include <string>

namespace {

// The server's status of a package file that can be served.
constexpr int32_t kFileReady = 3;

// The head and the page up to the open quote of packageID; the QR command writes the id right
// after it. The pieces join without line breaks, so a "//" comment added to the script would
// swallow the rest of it.
const char kPageStart[] =
    "Content-Type:text/html; charset=utf-8\r\n"
    "\r\n"
    "<!DOCTYPE html><html>\t<head>"
    "\t    <meta name=\"viewport\" content=\"initial-scale=1.0, user-scalable=no\">"
    "\t\t<meta content=\"IE=8, IE=9\" http-equiv=\"X-UA-Compatible\" />"
    "\t\t<meta charset=\"utf-8\" />"
    "\t\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
    "\t\t<title>Corvane Portal</title>"
    "\t\t<link href=\"/styles/bvwc.css?000001\" rel=\"stylesheet\" type=\"text/css\" />"
    "\t\t<script src=\"/scripts/tq-dev-1.js\" type=\"text/javascript\"></script>"
    "\t</head>"
    "<!--[if lt IE 7]><body class=\"ie ie6only\"> <![endif]-->"
    "<!--[if IE 7]><body class=\"ie ie7only\"> <![endif]-->"
    "<!--[if IE 8]><body class=\"ie ie8only\"> <![endif]-->"
    "<!--[if IE 9]><body class=\"ie ie9only\"> <![endif]-->"
    "<!--[if gt IE 9]><body><![endif]-->"
    "<!--[if !IE]><!--><body><!--<![endif]-->"
    "\t<script type=\"text/javascript\">"
    "\twindow.packageInfo = {"
    "\t\tpackageID :\"";

// Starts by ending the assignment to window.packageDataInfo, so one complete JSON value has to
// stand before it.
const char kPageEnd[] =
    "\t;</script>"
    "\t<div class=\"appLoader\">"
    "\t\t<div class=\"logo\"></div>"
    "\t</div>"
    "\t<div class=\"pageWrap\" style=\"display: none;\">"
    "\t\t<div class=\"mainPageWrap _subcontrols\"></div>"
    "\t</div>"
    "</body>"
    "</html>"
    "\r\n";

// JSON text that can stand inside a script element: "</" only occurs in strings, where "<\/" means the same.
std::string scriptSafe(std::string json) {
    // An HTML parser ends a script at its closing tag even inside a string. "</b></i>" becomes
    // "<\/b><\/i>"; the search resumes at + 3, just past the three characters "<\/".
    for (size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3)) json.insert(at + 1, "\\");
    return json;
}

std::string utf8Field(MDMPackageFileInfo& info, const wchar_t* name) { return toUtf8(info.getValue(name)); }

// What describeFile read from the request, kept so that the QR command fetches the bytes for the
// same package, client and group it asked about.
struct FileRequest {
    std::string groupKey;
    std::string userAgent;
    std::string packageId;
};

// Reads "TBV_QLW_GROUP_ID", "HTTP_USER_AGENT", "packageType" and "packageID" in this order and asks the server
// which file of the package suits the client; returns the status.
int32_t describeFile(BVClient& client, const cgictl::CGI& params, std::vector<iBVData>& rows, MDMPackageFileInfo& info,
                     FileRequest& request) {
    request.groupKey = groupKeyOf(params);
    request.userAgent = params.getParam("HTTP_USER_AGENT");
    const std::string packageType = params.getParamOr("packageType", "");
    request.packageId = packageIdOf(params);
    return client.decorator.GetEnrollmentPackageFileInfo(&rows, request.packageId, packageType, request.userAgent,
                                                         &info, request.groupKey);
}

}  // namespace

void CommandGetEnrollmentPackageFileInfoMDM::execute(BVClient& client, std::ostream& out) {
    MDMPackageFileInfo info;
    FileRequest file;
    // Passing the inherited rows lets the server's description reach the answer as "items" without
    // a further step here.
    const int32_t status = describeFile(client, *params, rows, info, file);
    advancedParams.addLongParam(L"status", status);
    advancedParams.addStringParam(L"packageID", toWide(file.packageId));
    writeAnswer(out);
}

void CommandGetEnrollmentPackageFileDataMDM::execute(BVClient& client, std::ostream& out) {
    QLOG_DEBUG << "CommandGetEnrollmentPackageFileData...";
    params->getParam("fileSize");  // required; the size comes from the server
    // An absent bound is handed to resolveByteRange as "-".
    const std::string left = params->getParamOr("LEFT_BYTES_RANGE", "-");
    const std::string right = params->getParamOr("RIGHT_BYTES_RANGE", "-");
    const std::string userAgent = params->getParam("HTTP_USER_AGENT");
    const std::string fileExt = checkedFileExtension(params->getParam("fileExt"), "fileExt");
    QLOG_DEBUG << "CommandGetEnrollmentPackageFileData LEFT_BYTES_RANGE = " << left << " RIGHT_BYTES_RANGE = " << right;
    const std::string groupKey = groupKeyOf(*params);
    const std::string fileType = params->getParam("fileType");
    // The server would pick a file by the user agent alone and then serve none: the head would promise bytes
    // that never come.
    if (fileType.empty() || fileType.find('\0') != std::string::npos)
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                              << cgictl::Error::errinfo_message("Invalid fileType: a file type is expected"));
    const std::string packageId = packageIdOf(*params);

    MDMPackageFileInfo info;
    // A local list, not the inherited rows: the call needs somewhere to put its rows, but this
    // command answers with bytes and does not use them.
    std::vector<iBVData> described;
    const int32_t status =
        client.decorator.GetEnrollmentPackageFileInfo(&described, packageId, fileType, userAgent, &info, groupKey);
    const int32_t size = gateway::flagsOf(utf8Field(info, L"TQMDM_ENR_PKG_FILE_SIZE"));
    // Both tests are needed: another status means there is no file to serve, and a negative size
    // cannot be used as a length. A size of 0 passes.
    if (status != kFileReady || size < 0)
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                              << cgictl::Error::errinfo_message("The package has no file of type " + fileType));

    // Resolved against the server's size, so the head and the data call below work from the same
    // first byte and length.
    const ByteRange range = resolveByteRange(left, right, size);
    out << byteRangeHead(range, size);
    // No bytes follow in this case, so the blank line that ends the head is written here and the
    // server is not asked for data.
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        out << "\r\n";
    } else {
        // The casts lose nothing for a range inside the file, since size is itself a 32-bit value.
        client.decorator.GetEnrollmentPackageFileData(packageId, fileType, fileExt, userAgent,
                                                      static_cast<int32_t>(range.first),
                                                      static_cast<int32_t>(range.length), out, groupKey);
    }
    QLOG_DEBUG << "...CommandGetEnrollmentPackageFileData";
}

void CommandGetEnrollmentPackageFileDataQRMDM::execute(BVClient& client, std::ostream& out) {
    QLOG_DEBUG << "CommandGetEnrollmentPackageFileDataQR...";
    MDMPackageFileInfo info;
    FileRequest file;
    const int32_t status = describeFile(client, *params, rows, info, file);

    if (status == kFileReady) {
        const std::string sizeText = toUtf8(info.getLowerValue(L"TQMDM_ENR_PKG_FILE_SIZE"));
        QLOG_DEBUG << "CommandGetEnrollmentPackageFileDataQR FileInfo size=" << sizeText;
        // Extension and type come from the server's description here, not from the request, yet
        // the extension goes through the same check before any byte is sent.
        const std::string fileExt = checkedFileExtension(utf8Field(info, L"TQMDM_ENR_PKG_FILE_EXT"), "file extension");
        // Offset 0 with the described size asks for the whole file; byte ranges play no part in
        // this command.
        client.decorator.GetEnrollmentPackageFileData(file.packageId, utf8Field(info, L"TQMDM_ENR_PKG_FILE_TYPE"),
                                                      fileExt, file.userAgent, 0, gateway::flagsOf(sizeText), out,
                                                      file.groupKey);
        return;
    }

    // The JSON is collected first because scriptSafe must see the whole text: a "</" split across
    // two writes would be missed. A failure in writeDataText also leaves the output untouched.
    std::ostringstream json;
    writeDataText(json);
    // For package 17 with status 1 the script reads packageID :"17", status :1, then the rows. The
    // id stands between the quotes unescaped, which relies on packageIdOf letting only digits
    // through.
    out << kPageStart << file.packageId << "\",\t\tstatus :" << status
        << " }; window.packageDataInfo =" << scriptSafe(json.str()) << kPageEnd;
}
