/*
 * Lists installation packages, builds their names, streams their bytes and merges the server's
 * list with the published files. The two list commands fill `rows` and use writeAnswer, while the
 * name and byte commands put their result on `out` without it. The merge matches the ids in
 * "files" with the packages' exec ids, and each id is also the prefix of the parameters describing
 * its file.
 */
#include "console/CommandPackages.h"

#include "console/BVClient.h"
#include "frame/DecimalInt64.h"
#include "frame/DownloadHeads.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "records/AttributeLists.h"
#include "trace/Log.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fields of the server's package rows that the merged list leaves out.
const wchar_t* const kUnmergedFields[] = {L"TQHST_WKS_PRODUCT_NAME", L"TQHST_WKS_PRODUCT_VERSION", L"TQPKG_PRODUCT_DN",
                                          L"TQPKG_ID", L"TQPKG_PRODUCT_VERSION"};

// Runs as the last step on a merged row, whether the row came from the server or was built for a
// file without a package.
void removeUnmergedFields(iBVData& row) {
    for (const wchar_t* name : kUnmergedFields) row.removeParam(name);
}

// Text that is no 32-bit number throws bad_lexical_cast and ends the whole request, unlike
// fileNumber, which gives none and costs only one row.
std::int32_t intParam(const cgictl::CGI& request, const std::string& name) {
    return boost::lexical_cast<std::int32_t>(request.param(name));
}

// A size or date of a published file, at any width; none, logged, when its text is no number: the file's row
// is left out, never the whole list.
boost::optional<std::int64_t> fileNumber(const cgictl::CGI& request, const std::string& name) {
    const std::string& text = request.param(name);
    const boost::optional<std::int64_t> value = decimalInt64(text);
    if (!value) {
        QLOG_TEXT(cctrace::Level::Warning)
            << "The published file's " << name << " <" << text << "> is no 64-bit number; its row is left out.";
    }
    return value;
}

// A dropped package has no file status: it is listed without one.
void setFileStatus(iBVData& row, const cgictl::CGI& request, const std::string& id) {
    if (request.paramMap.count(id + ".fsStatus") != 0) {
        // A status that is present but not numeric still throws; only an absent one is tolerated.
        row.addLongParam(L"TQPKG_STATUS_FS", intParam(request, id + ".fsStatus"));
    }
}

// A name that stays one file name and one header value: no "/", "\" or control character.
std::wstring bareFileName(std::wstring name) {
    // Characters are replaced one for one, so "a/b" becomes "a_b" and the length stays. Carriage
    // return and line feed lie below 0x20, so a name cannot begin a new header line.
    for (wchar_t& c : name) {
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F) c = L'_';
    }
    return name;
}

}  // namespace

void CommandEnumPackages::execute(BVClient& client, std::ostream& out) {
    client.decorator.GetPackages(&rows, intParam(*params, "IS_EXECUTABLE"));
    writeAnswer(out);
}

void CommandCreatePublishedPackageName::execute(BVClient& client, std::ostream& out) {
    std::wstring name;
    // The last argument selects the form of the name: true gives the published one with id and
    // date, false, as in CommandGetPackageData, the shorter one for the download.
    client.decorator.CreatePackageName(params->getParam("TQPKG_EXECID"), &name, true);
    out << toUtf8(name);
}

void CommandGetPackageData::execute(BVClient& client, std::ostream& out) {
    QLOG_DEBUG << "CommandGetPackageData...";
    const std::string execId = params->getParam("TQPKG_EXECID");
    std::wstring name;
    client.decorator.CreatePackageName(execId, &name, false);
    QLOG_DEBUG << "CommandGetPackageData name=" << toUtf8(name);
    const bool withHead = params->getBoolParamOr("httpHeaders", true);
    // The extension goes inside the name, so that the quoted forms keep it inside their quotes.
    const std::string part =
        getContentDispositionFileName(bareFileName(name) + L".exe", "setup.exe", params->getParam("HTTP_USER_AGENT"));
    // Every required parameter has been read by now, so a missing one fails before the first byte
    // is written.
    client.decorator.GetPackageData(part, execId, out, withHead);
    QLOG_DEBUG << "...CommandGetPackageData";
}

void CommandPublishedPackageList::execute(BVClient& client, std::ostream& out) {
    QLOG_DEBUG << "Call orvoaut.GetPackages()";
    client.decorator.GetPackages(&rows, 1);
    QLOG_DEBUG << "orvoaut.GetPackages() return ok";
    std::vector<std::string> files;
    // Looked up with find because "files" may be absent, which means that nothing is published.
    // The ids are copied, since matched ones are erased below.
    const auto listed = params->paramMap.find("files");
    if (listed != params->paramMap.end()) files = listed->second;

    std::vector<iBVData> merged;
    // An upper bound: a matched package and its file share one row.
    merged.reserve(rows.size() + files.size());
    for (iBVData& row : rows) {
        const std::wstring execId = row.getLowerValue(L"TQPKG_EXECID");
        const auto file =
            std::find_if(files.begin(), files.end(), [&](const std::string& id) { return toWide(id) == execId; });
        if (file == files.end()) {
            // No file was found for this package, so it gets an empty link and fixed statuses, and
            // no parameter is read for it.
            row.addStringParam(L"TQPKG_LINK_ID", L"");
            row.addLongParam(L"TQPKG_STATUS_OT", 1);
            row.addLongParam(L"TQPKG_STATUS_FS", 0);
        } else {
            // Copied first, because erase destroys the string that `file` points to.
            const std::string id = *file;
            // What remains in `files` after this loop are ids that no package row has taken up;
            // the second loop lists them.
            files.erase(file);
            const boost::optional<std::int64_t> size = fileNumber(*params, id + ".size");
            // The id is already erased, so a package whose file size is unreadable appears in
            // neither loop's output.
            if (!size) continue;
            row.addStringParam(L"TQPKG_LINK_ID", toWide(params->param(id + ".linkId")));
            setFileStatus(row, *params, id);
            row.addLongLongParam(L"TQPKG_SIZE", *size);
            // The dates are compared as text: equal numbers written differently, such as "0100"
            // and "100", count as different and give status 2.
            const bool sameDate = toWide(params->param(id + ".date")) == row.getLowerValue(L"TQPKG_ModificationDate");
            row.addLongParam(L"TQPKG_STATUS_OT", sameDate ? 1 : 2);
        }
        removeUnmergedFields(row);
        merged.push_back(std::move(row));
    }
    // With packages A and B on the server and files B and C, the first loop yields A with status 1
    // and B with 1 or 2, and this one adds C with 0.
    for (const std::string& id : files) {
        const boost::optional<std::int64_t> date = fileNumber(*params, id + ".date");
        const boost::optional<std::int64_t> size = fileNumber(*params, id + ".size");
        if (!date || !size) continue;
        iBVData row = getPackageFields();
        row.addStringParam(L"TQPKG_LINK_ID", toWide(params->param(id + ".linkId")));
        row.addStringParam(L"TQPKG_EXECID", toWide(id));
        row.addStringParam(L"TQPKG_DN", toWide(params->param(id + ".name")));
        setFileStatus(row, *params, id);
        row.addLongLongParam(L"TQPKG_ModificationDate", *date);
        row.addLongLongParam(L"TQPKG_SIZE", *size);
        row.addLongParam(L"TQPKG_STATUS_OT", 0);
        removeUnmergedFields(row);
        merged.push_back(std::move(row));
    }
    // The first loop moved elements out of `rows`, so the list must be replaced before writeAnswer
    // reads it.
    rows = std::move(merged);
    writeAnswer(out);
}
