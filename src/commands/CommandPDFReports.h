#pragma once
// Request-level commands of reports, report images, dashboards and PDF reports.

#include "commands/SessionClientCommand.h"
#include "pipeline/CommandInThread.h"

#include <string>

namespace cgictl {

// "getPackageData", "getReportIMG", "exportXML", "exportHTML", "getDashboard", "executeReport": the road of
// SessionClientCommand without trace lines, the cookie line made after the client's run (its expiry counts
// from the run's end). The answer is the cookie line and the client's whole answer (a file's head and bytes).
class CommandGetSomePDFs : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
};

// The road of "exportReport" and "createPDFReport": they run long on a worker and hold the storage lock only
// for the session lookup, keeping the session record itself (not its storage position) for the run.
class ReportExportCommand : public CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    // Sets "version", "DATA_PATH" and "RPT_PATH", runs the request on the session's client under the session's
    // guard and returns the client's answer; the cookie line, made after the run, is left in `cookieLine`.
    // Raises Error::SessionIdNotFoundError when the session cannot be used, and what the client raises.
    std::string runHoldingTheRecord(std::string& cookieLine);
};

// "exportReport": answers the cookie line and the client's answer. With "RPT_TYPE" "PDF" (exactly) the command
// asks for its post action: when its poll collects it, "servePDF" sends the PDF file instead of this answer.
class CommandExportMyReport : public ReportExportCommand {
public:
    using ReportExportCommand::ReportExportCommand;

protected:
    void workingFunction() override;
};

// "createPDFReport": has the client's "exportReport" write the report as a PDF file into the session's folder;
// answers the cookie line and the client's answer, which names the file ("RPT_NAME") for "downloadPDFReport".
class CommandCreatePDFReport : public ReportExportCommand {
public:
    using ReportExportCommand::ReportExportCommand;

protected:
    void workingFunction() override;
};

// "downloadPDFReport": sends the session folder's file "RPT_NAME" (a bare file name) into the output:
//   Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; <name>\r\n\r\n<bytes>
// streamed in chunks of 1 MiB; no cookie line, the session's lock and expiry are left alone. The file is opened
// while the storage lock is held and sent after it is released: a logout meanwhile does not cut the download.
// Raises, with nothing written: Error::SessionIdNotFoundError, Error::InvalidRequestError for a missing or not
// bare "RPT_NAME" or a missing "HTTP_USER_AGENT", std::runtime_error("can't open PDF report <path>"); after
// the head, std::runtime_error when reading the file fails.
class CommandDownloadPDFReport : public CommandOfServing {
public:
    using CommandOfServing::CommandOfServing;

protected:
    void workingFunction() override;
};

}  // namespace cgictl
