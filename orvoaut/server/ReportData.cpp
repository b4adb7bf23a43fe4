/*
 * Holds a fixed table of report definitions and fills a report with values from a server's hosts.
 * reportRows finds each column's slot in the host schema, reads that slot from the host's record
 * and turns it into text with valueText, giving one row per host.
 */
#include "orvoaut/server/ReportData.h"

#include "platform/com/VariantConvert.h"

namespace orvoaut {

const std::vector<ReportDef>& reports() {
    // Built on the first call and constant afterwards, so the pointers that findReport returns
    // into it stay valid while the program runs.
    static const std::vector<ReportDef> all = {
        {1,
         L"Protection status of hosts",
         1,
         "2026-01-05 09:00:00",
         "2026-03-01 10:00:00",
         0,
         {L"TQHST_WKS_DN", L"TQHST_WKS_HOSTNAME", L"TQHST_WKS_STATUS_ID"}},
        {2,
         L"Anti-virus bases",
         2,
         "2026-01-05 09:05:00",
         "2026-01-05 09:05:00",
         0,
         {L"TQHST_WKS_DN", L"TQHST_WKS_AV_BASES_DATE", L"TQHST_INACT_BASES_PRESENT"}},
        {3,
         L"Viruses found",
         3,
         "2026-01-06 11:00:00",
         "2026-02-11 16:20:00",
         1,
         {L"TQHST_WKS_DN", L"TQHST_WKS_VIRUS_COUNT"}},
        {4,
         L"Real-time protection",
         4,
         "2026-01-07 08:30:00",
         "2026-01-07 08:30:00",
         1,
         {L"TQHST_WKS_DN", L"TQHST_WKS_RTP_STATE"}},
        {5,
         L"Übersicht der Rechner – Gruppen",
         5,
         "2026-02-01 12:00:00",
         "2026-02-02 12:00:00",
         2,
         {L"TQHST_WKS_DN", L"TQHST_WKS_GROUPID"}},
        {6,
         L"Hosts by status",
         1,
         "2026-02-03 07:45:00",
         "2026-02-03 07:45:00",
         2,
         {L"TQHST_WKS_DN", L"TQHST_WKS_STATUS_ID"}},
        // A name that is no file name: the server saves no file for it.
        {7,
         L"Hosts / groups",
         5,
         "2026-02-04 08:00:00",
         "2026-02-04 08:00:00",
         2,
         {L"TQHST_WKS_DN", L"TQHST_WKS_GROUPID"}},
    };
    return all;
}

const ReportDef* findReport(LONG id) {
    for (const auto& r : reports())
        if (r.id == id) return &r;
    return nullptr;
}

std::wstring valueText(const _variant_t& value) {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return L"";
    _variant_t text;
    // A value that cannot be converted shows as an empty cell, so one odd value does not stop the
    // whole report.
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return L"";
    return qcom::bstrText(text.bstrVal);
}

std::vector<std::vector<std::wstring>> reportRows(const ReportDef& report, const model::Server& server) {
    std::vector<std::vector<std::wstring>> rows;
    const model::Schema& schema = model::hostSchema();
    for (const auto& host : server.hosts) {
        std::vector<std::wstring> row;
        for (const wchar_t* column : report.columns) {
            const auto slot = schema.slotOf(column);
            // A column the schema does not know still adds an empty cell, so that each row has as
            // many cells as the report has columns and they stay in line with the heads.
            row.push_back(slot ? valueText((*host)[*slot]) : L"");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orvoaut
