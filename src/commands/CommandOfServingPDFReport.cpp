/*
 * Finds the report's name in the text an export answered and sends that PDF from the session's
 * folder. The work has two phases: under the shared storage lock the session is checked, the name
 * extracted and the file opened; after the lock is released, the opened file is sent. An answer
 * without a usable name is turned into an exception before anything is written to the browser.
 */
#include "commands/CommandOfServingPDFReport.h"

#include "appfolder/SessionFileProblem.h"
#include "commands/SessionFiles.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "packages/PackageManager.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <rapidjson/document.h>

#include <boost/thread/locks.hpp>

namespace cgictl {

namespace {

// The export's answer writes the name as it is, unescaped; a name holding a quote is no valid JSON then.
bool nameOfUnescapedBody(const std::string& body, std::string& name) {
    // Takes everything between the first quote after the key's colon and the last quote of the
    // body: {"RPT_NAME":"a"b.pdf"} gives a"b.pdf. This holds only while the name is the last
    // quoted text. The 10 is the key's length with its quotes; a missing colon ends in npos and
    // returns false.
    const std::size_t key = body.find("\"RPT_NAME\"");
    if (key == std::string::npos) return false;
    const std::size_t open = body.find('"', body.find(':', key + 10));
    const std::size_t close = body.rfind('"');
    if (open == std::string::npos || close == std::string::npos || close <= open) return false;
    name = body.substr(open + 1, close - open - 1);
    return true;
}

// Raises the error the export reported, filling gaps with defaults: {"error":{"id":5}} becomes id
// 5 with the message "InternalServerError". The IsObject test must come first, since a failed
// parse leaves a null document, on which HasMember may not be called.
[[noreturn]] void raiseExportFailure(const rapidjson::Document& body) {
    if (body.IsObject() && body.HasMember("error") && body["error"].IsObject()) {
        const rapidjson::Value& error = body["error"];
        const int id = error.HasMember("id") && error["id"].IsInt() ? error["id"].GetInt() : 0;
        const std::string message = error.HasMember("message") && error["message"].IsString()
                                        ? error["message"].GetString()
                                        : std::string("InternalServerError");
        BOOST_THROW_EXCEPTION(Error::BaseCGIError(id, message));
    }
    BOOST_THROW_EXCEPTION(Error::InternalServerError()
                          << Error::errinfo_message("The report export answered no PDF report."));
}

}  // namespace

std::string reportNameOfExport(const std::string& answer) {
    // Skips any head before the first brace. Without a brace the body is empty, fails to parse and
    // ends in the internal error.
    const std::size_t start = answer.find('{');
    const std::string body = start == std::string::npos ? std::string() : answer.substr(start);
    rapidjson::Document parsed;
    // The flag stops the parser after the first complete value, so text behind the object is no
    // error.
    parsed.Parse<rapidjson::kParseStopWhenDoneFlag>(body.c_str(), body.size());
    if (!parsed.HasParseError() && parsed.IsObject()) {
        const auto name = parsed.FindMember("RPT_NAME");
        if (name != parsed.MemberEnd() && name->value.IsString())
            return std::string(name->value.GetString(), name->value.GetStringLength());
        // A well-formed object without a string name does not try the unescaped reading, which
        // could pick up quoted text of another member.
        raiseExportFailure(parsed);
    }
    std::string name;
    if (nameOfUnescapedBody(body, name)) return name;
    raiseExportFailure(parsed);
}

CommandOfServingPDFReport::CommandOfServingPDFReport(const ISessionOptions* options, SessionStorage* storage,
                                                     SessionStorageLock* storageLock, const CGI& request,
                                                     std::ostream* out,
                                                     boost::shared_ptr<PackageManager> packageManager)
    : CommandOfServing(options, storage, storageLock, request, out), m_pPackageManager(std::move(packageManager)) {}

void CommandOfServingPDFReport::workingFunction() {
    std::string sid;
    boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    m_result.clear();
    QLOG_DEBUG << "serving pdf report...";
    {
        // Waits for a running command of the session; its expiry starts again.
        CommandInterfaceLock guard(record, m_pOptions->getSessionTimeout(), CommandInterfaceLock::UnlessStopping());
    }
    // Gives up this command's share of the record, so a session that ends from here on is not kept
    // alive by it.
    record.reset();
    // The report is opened while the session is sure to live (a logout removes its folder); the opened file
    // is then sent with no lock held.
    ServedFile served;
    {
        boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
        // Checked again because the session may have ended between the first check and this lock;
        // the call matters for what it raises, and its iterator is not needed.
        getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
        const std::string name = reportNameOfExport(m_cgi.param("result"));
        const std::string path = sessionFilePath(*m_pOptions, sid, name, "RPT_NAME");
        // openFile() gets the path through the request copy; here the parameter holds the path of
        // the report itself.
        m_cgi.setParam("PackageFolder", path);
        try {
            served = m_pPackageManager->openFile(m_cgi, "application", "pdf");
        } catch (...) {
            journalUnreadableSessionFile("can't open PDF report", path);
            throw;
        }
    }
    QLOG_DEBUG << "Serving file...";
    // Called after the storage lock is released, so neither the start of the transfer nor a slow
    // browser holds up logins and logouts.
    beginTransfer();
    sendServedFile(served, *m_out, false);
    QLOG_DEBUG << "Done.";
}

}  // namespace cgictl
