#pragma once
// Server-level commands that have the administration server write one report ("RPT_ID", required) as
// a PDF file into the folder "RPT_PATH" (required) and answer only the file's name, as compact JSON
// after "Content-Type: application/json\r\n\r\n". They hold the thread until the file is written.
// Each is made for one request and run once (iBVCommand); the request must outlive the run.
//
// The name is the report's display name followed by ".pdf", a JSON string. When the server named no
// file that is there, cgictl::Error::InternalServerError is raised and nothing written.

#include "console/iBVCommand.h"

#include <string>

// The head and compact body that name the exported file `fileName` (UTF-8 in the body, a JSON string):
// with `withAction`, {"action":"createPDFReport", "RPT_NAME":...}; without, {"RPT_NAME":...}.
std::string reportFileAnswer(bool withAction, const std::wstring& fileName);

// "createReportPDF" (and "exportReport" for a PDF): {"action":"createPDFReport", "RPT_NAME":<name>}.
class CommandCreateReportPDF : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "exportPDF": {"RPT_NAME":<name>}.
class CommandExportReport : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
