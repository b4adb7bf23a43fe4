#pragma once
// Server-level commands of the reports and the dashboard charts. The administration server writes report data,
// report charts and dashboard charts as files into the report folder "RPT_PATH" (the session's data folder):
//   <RPT_PATH>/data<RPT_ID>.xml, <RPT_PATH>/chart<RPT_ID>.png, <RPT_PATH>/dashboard<TQDSH_OPT_FILENAME>_<n>.png
// and these commands read them back. "RPT_ID" and "TQDSH_OPT_FILENAME" must be 1 to 9 decimal digits:
// anything else raises cgictl::Error::InvalidRequestError before a file is named or the gateway is called.
// A file that cannot be opened raises std::runtime_error before anything is written. Each command is made for
// one request and run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

// "getEnumReports": the main server's reports, sorted by "RPT_DN" (letter case ignored, stable).
class CommandGetEnumReports : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "executeReport": has the server write the data and chart files of "RPT_ID"; answers no data.
class CommandExecuteReport : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getReportHTML", "exportHTML", "exportReport" of "RPT_TYPE" "HTML": the report data rendered with the
// stylesheet of "DATA_PATH" (renderReportHTML; "isExport", "1" by default, picks the export stylesheet):
//   Content-Type:text/html; charset=utf-8\r\n\r\n<page>\r\n
// Nothing is written when the rendering fails.
class CommandGetReportHTML : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getReportIMG": the report's chart: "Content-Type:image/png; \r\n\r\n" and the file's bytes.
class CommandGetReportIMG : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getDashboard": the dashboard's first chart, answered as "getReportIMG" answers.
class CommandGetDashboard : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "createDashboard": deletes the dashboard's first chart, has the server draw its charts anew (the gateway's
// bounded retry) and answers no data; the error when no chart could be drawn.
class CommandCreateDashboard : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "exportXML", "exportReport" of "RPT_TYPE" "XML": the report data file as an attachment named after the
// report ("HTTP_USER_AGENT" picks the form of the name):
//   Content-Type: text/xml\r\nContent-Disposition: attachment; <name>.xml\r\n\r\n<the file's bytes>
class CommandGetReportXML : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
