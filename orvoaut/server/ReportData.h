#pragma once
// The stand-in's compiled-in reports and the rows they show from a server's hosts (internal).

#include <string>
#include <vector>

#include "orvoaut/server/ServerData.h"

namespace orvoaut {

struct ReportDef {
    LONG id;
    const wchar_t* name;  // RPT_DN
    LONG type;
    const char* created;
    const char* modified;
    LONG groupId;
    std::vector<const wchar_t*> columns;  // host attributes; the last one is charted
};

// Every report, in the server's order.
const std::vector<ReportDef>& reports();
// The report of the id; null when there is none.
const ReportDef* findReport(LONG id);

// A value as text; empty for an empty value or one without a text form.
std::wstring valueText(const _variant_t& value);

// The report's rows from the server's hosts, in their order: the column values as text.
std::vector<std::vector<std::wstring>> reportRows(const ReportDef& report, const model::Server& server);

}  // namespace orvoaut
