#pragma once
// The PDF form of a report (libharu): its title, then a table of its rows under a head of the column
// names, on as many A4 pages as the rows need. Texts are set in the base fonts (Windows-1252); a
// character outside that set shows as "?". Thread-safe (each call has its own document).

#include <string>
#include <vector>

namespace orvoaut {

struct ReportTable {
    std::wstring title;
    std::vector<std::wstring> columns;
    std::vector<std::vector<std::wstring>> rows;
};

// The whole file's bytes. Raises std::runtime_error when the document cannot be made.
std::string reportPdf(const ReportTable& table);

// Writes the report at `path` through a new file beside it, renamed into place, so that a reader never
// sees part of a file. Empty on success, else the reason.
std::string writeReportPdf(const std::string& path, const ReportTable& table);

}  // namespace orvoaut
