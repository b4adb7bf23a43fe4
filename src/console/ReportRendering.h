#pragma once
// Rendering of a report's data file as HTML with one of the program's stylesheets.

#include <string>

// The page (UTF-8) made from `rptPath` + "/data" + `rptId` + ".xml" by the stylesheet `dataPath` +
// "/common_report.xsl" (`isExport`) or `dataPath` + "/common.xsl". When `rptPath` + "/chart" + `rptId` + ".png" can be
// read, the first "xsl:param" element of the stylesheet whose first attribute has the value "chart_filename" gets the
// text "/cgi-bin/tbvwc?action=getReportIMG&RPT_ID=<rptId>&cb=<seconds since 1970>" before the transformation.
//
// Both files are parsed with no network, no external entity or DTD loading and the parser's depth limit; the
// transformation may read and write no file and stops at a bounded template depth. A stylesheet that imports or
// includes another one is refused. Raises std::runtime_error with "Unable to load XML document into the parser"
// (a file that cannot be read or parsed), "Unable to transformNode XML document into the parser" (a stylesheet
// that does not compile or a transformation that fails), "Unable to create XML parser object" or
// "Unable to create XSL parser object" (no memory), "Unknown error when create html from xml data"
// (any other failure). Thread-safe; `rptId` is used as given (the caller checks it).
std::string renderReportHTML(const std::string& rptPath, const std::string& rptId, const std::string& dataPath,
                             bool isExport);
