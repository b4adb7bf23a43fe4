/*
 * Runs report exports on the session's console client and sends finished PDF files to the browser.
 * The two export commands share one helper, which fills in the request, runs the client under the
 * session's guard and returns the answer and the cookie line apart; the commands join them into
 * m_result. The download does not use the client: it opens a file that an earlier export left in
 * the session's folder, then sends it once the storage lock is released.
 */
#include "commands/CommandPDFReports.h"

#include "appfolder/SessionFileProblem.h"
#include "appfolder/TraceablePath.h"
#include "commands/SessionFiles.h"
#include "frame/OptionInterfaces.h"
#include "frame/ProductVersion.h"
#include "frame/TextConversion.h"
#include "packages/ServedFile.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <boost/thread/locks.hpp>

#include <ostream>

namespace cgictl {

void CommandGetSomePDFs::workingFunction() { runOnSessionClient(false, "", true); }

std::string ReportExportCommand::runHoldingTheRecord(std::string& cookieLine) {
    m_cgi.setParam("version", kProductVersion);
    m_cgi.setParam("DATA_PATH", toUtf8(m_pOptions->getInstallPath()));
    std::string sid;
    // A logout may erase the session once the lock is released: the record itself stays held.
    const boost::shared_ptr<SessionData> session = checkedSessionRecord(sid);
    // Needs the sid that checkedSessionRecord has just filled in, so it cannot move up to the
    // other parameters.
    m_cgi.setParam("RPT_PATH", sessionReportPath(*m_pOptions, sid));
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    std::string answer;
    writeHeldAnswer(answer, [&](std::ostream& out) {
        CommandInterfaceLock guard(session, timeout);
        session->clientControl->executeCommand(m_cgi, out);
    });
    // Made once the guard is gone: with a timeout of 600, a run of 90 seconds would otherwise use
    // up 90 seconds of the cookie's life.
    cookieLine = sessionCookieLine(sid, timeout);
    return answer;
}

void CommandExportMyReport::workingFunction() {
    // The match is exact: "pdf" or a missing "RPT_TYPE" takes the other branch and asks for no
    // post action.
    if (m_cgi.getParamOr("RPT_TYPE", "") == "PDF") {
        QLOG_DEBUG << "CommandExportMyReport : export pdf file...";
        m_hasPostAction = true;
    } else {
        QLOG_DEBUG << "Exporting html / xml files...";
    }
    std::string cookieLine;
    std::string answer = runHoldingTheRecord(cookieLine);
    // The cookie line is a header line, so it has to stand before the head that opens the client's
    // answer.
    answer.insert(0, cookieLine);
    m_result = std::move(answer);
    QLOG_DEBUG << "It exists. Awaiting client request; ready to serve the file.";
}

void CommandCreatePDFReport::workingFunction() {
    QLOG_DEBUG << "CommandCreatePDFReport started.";
    QLOG_DEBUG << "Setting action name to exportReport for BVClient.";
    m_cgi.setParam("action", "exportReport");
    std::string cookieLine;
    std::string answer = runHoldingTheRecord(cookieLine);
    QLOG_DEBUG << "Command result: <" << answer << ">";
    answer.insert(0, cookieLine);
    m_result = std::move(answer);
    QLOG_DEBUG << "CommandCreatePDFReport finished. Client can request CommandDownloadPDFReport now.";
}

void CommandDownloadPDFReport::workingFunction() {
    QLOG_DEBUG << "CommandDownloadPDFReport started.";
    ServedFile served;
    {
        // Opened while the session is sure to live (a logout removes its folder); sent with no lock held.
        boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
        std::string sid;
        // Called for its check and for the sid; the returned position is not needed, as the client
        // stays unused.
        getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
        QLOG_DEBUG << "Using directory: <" << traceablePath(sessionReportPath(*m_pOptions, sid)) << ">";
        const std::string name = m_cgi.param("RPT_NAME");
        QLOG_DEBUG << "Received report name: <" << name << ">";
        // A name such as "a/b.pdf" is refused here with Error::InvalidRequestError, before a file
        // is opened.
        const std::string path = sessionFilePath(*m_pOptions, sid, name, "RPT_NAME");
        QLOG_DEBUG << "load report from " << traceablePath(path);

        try {
            served = openServedFile(path, "can't open PDF report " + name);
        } catch (...) {
            // Journals the path, then lets the same exception go on to the caller.
            journalUnreadableSessionFile("can't open PDF report", path);
            throw;
        }
        // Built before the transfer begins, so a missing "HTTP_USER_AGENT" still raises with
        // nothing written.
        served.head = attachmentHead("application", "pdf", name, "report.pdf", m_cgi.param("HTTP_USER_AGENT"));
    }
    beginTransfer();
    const std::uint64_t total = sendServedFile(served, *m_out, false);
    QLOG_DEBUG << total << " bytes from report sended";
    served.file.close();
    QLOG_DEBUG << "CommandDownloadPDFReport finished.";
}

}  // namespace cgictl
