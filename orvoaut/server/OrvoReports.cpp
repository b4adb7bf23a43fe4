/*
 * Serves reports and dashboard statistics from the server model. ExecuteReport turns a report's
 * rows into an XML file and a PNG chart, both fed by the same counts of the last column. The
 * statistics object works in two steps: GetStatisticsData counts hosts into containers, and
 * CreateChart later draws one such container, reading back the item names that chartParams wrote.
 * Counts are kept in sorted maps, so values come out in name order in the XML, the containers and
 * the charts alike. The file writers return an empty string on success and a reason otherwise,
 * which the callers raise as ORVO_E_CANT_SAVE.
 */
#include <cstdio>
#include <fstream>
#include <map>

#include "orvoaut/api/IOrvoReports.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/PngChart.h"
#include "orvoaut/server/ReportData.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace detail {
// GetStatisticsData asks this once per call, after the charts are built; true makes it return an
// empty collection.
bool takeEmptyStatistics();
}  // namespace detail

namespace {

// Does not return null: an unknown id raises, so callers dereference the result without a test.
const ReportDef* reportOf(LONG id) {
    if (const ReportDef* report = findReport(id)) return report;
    raise(DISP_E_BADINDEX, L"The server has no report " + std::to_wstring(id) + L".");
}

_variant_t dateOf(const char* text) {
    _variant_t in(text), out;
    // Text that cannot be read as a date gives an empty variant, so one bad date does not fail the
    // whole report description.
    if (FAILED(VariantChangeType(&out, &in, 0, VT_DATE))) return _variant_t();
    return out;
}

// Works on single UTF-8 bytes, which is sound because the bytes of a multi-byte character are all
// 0x80 or above and cannot match the escaped ASCII characters. The unsigned cast matters for the
// same bytes: where char is signed, the 0xC3 of "é" is negative and would be dropped as a control
// character. A carriage return is dropped too. Apostrophes need no escape, since attributes are
// written in double quotes.
std::string xmlEscaped(const std::wstring& text) {
    std::string out;
    for (char c : qcom::toUtf8(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters have no place in XML 1.0 text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

// Writes the text at `path` through a file beside it, renamed into place; the reason on failure.
std::string writeWhole(const std::string& path, const std::string& text) {
    // The part file sits in the same directory as the target, so the rename stays on one file
    // system and a reader does not find a half-written report under the final name.
    const std::string part = path + ".part";
    bool ok = false;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (out) {
            out << text;
            // Flushing before the test brings out write errors that buffering would hide. The
            // enclosing block then closes the file before it is renamed.
            out.flush();
            ok = bool(out);
        }
    }
    if (ok && std::rename(part.c_str(), path.c_str()) == 0) return "";
    std::remove(part.c_str());
    return "cannot write " + path;
}

// Cell i of a row is labelled with column i, so a row must not have more cells than the report has
// columns. The summary names the last column, the one ExecuteReport counts by, so there must be at
// least one column.
std::string reportXml(const ReportDef& report, const std::vector<std::vector<std::wstring>>& rows,
                      const std::map<std::wstring, int>& counts) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<report id=\"" + std::to_string(report.id) + "\" type=\"" + std::to_string(report.type) + "\" name=\"" +
           xmlEscaped(report.name) + "\">\n  <columns>\n";
    for (const wchar_t* column : report.columns) xml += "    <column name=\"" + xmlEscaped(column) + "\"/>\n";
    xml += "  </columns>\n  <rows>\n";
    for (const auto& row : rows) {
        xml += "    <row>";
        for (size_t i = 0; i < row.size(); ++i)
            xml += "<cell name=\"" + xmlEscaped(report.columns[i]) + "\">" + xmlEscaped(row[i]) + "</cell>";
        xml += "</row>\n";
    }
    xml += "  </rows>\n  <summary column=\"" + xmlEscaped(report.columns.back()) + "\">\n";
    for (const auto& [value, count] : counts)
        xml += "    <count value=\"" + xmlEscaped(value) + "\">" + std::to_string(count) + "</count>\n";
    xml += "  </summary>\n</report>\n";
    return xml;
}

IOrvoParamsPtr reportParams(const ReportDef& r) {
    IOrvoParamsPtr p = newParams();
    p->PutItem(L"RPT_ID", _variant_t(r.id, VT_I4));
    p->PutItem(L"RPT_DN", _variant_t(r.name));
    p->PutItem(L"RPT_TYPE", _variant_t(r.type, VT_I4));
    p->PutItem(L"RPT_CREATED", dateOf(r.created));
    p->PutItem(L"RPT_MODIFIED", dateOf(r.modified));
    p->PutItem(L"RPT_GROUP_ID", _variant_t(r.groupId, VT_I4));
    return p;
}

// Keeps the map's order, so the n-th value in the chart belongs to the n-th count element in the
// XML summary.
std::vector<double> valuesOf(const std::map<std::wstring, int>& counts) {
    std::vector<double> values;
    for (const auto& entry : counts) values.push_back(entry.second);
    return values;
}

class OrvoReports : public BoundObject<IOrvoReports> {
public:
    OrvoReports() : BoundObject("orvoaut.OrvoReports") {}

    HRESULT raw_EnumReports(IOrvoCollection** out) override {
        return call(
            "EnumReports", [] { return std::string(); },
            [&] {
                if (!out) return fail(E_POINTER, L"EnumReports: no place for the result.");
                *out = nullptr;
                // The list does not depend on the server's data. The callback is empty, and the
                // call serves only to let an error from withServer end the method before a list is
                // built.
                withServer([](model::World&, model::Server&, const ProxyState&) {});
                IOrvoCollectionPtr list = newCollection();
                list->SetSize(LONG(reports().size()));
                for (size_t i = 0; i < reports().size(); ++i)
                    list->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(reportParams(reports()[i]))));
                *out = list.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetReportInfo(LONG id, IOrvoParams** out) override {
        return call(
            "GetReportInfo", [&] { return "id=" + std::to_string(id); },
            [&] {
                if (!out) return fail(E_POINTER, L"GetReportInfo: no place for the result.");
                *out = nullptr;
                // Runs before the lookup, so an error from withServer takes precedence over an
                // unknown report id.
                withServer([](model::World&, model::Server&, const ProxyState&) {});
                *out = reportParams(*reportOf(id)).Detach();
                return S_OK;
            });
    }

    HRESULT raw_ExecuteReport(LONG id, IOrvoParams*, BSTR dataFile, BSTR chartFile, IDispatch** result) override {
        const std::string data = qcom::toUtf8(qcom::bstrText(dataFile));
        const std::string chart = qcom::toUtf8(qcom::bstrText(chartFile));
        return call(
            "ExecuteReport", [&] { return "id=" + std::to_string(id) + " data=" + data + " chart=" + chart; },
            [&] {
                if (!result) return fail(E_POINTER, L"ExecuteReport: no place for the result.");
                *result = nullptr;
                const ReportDef& report = *reportOf(id);
                std::vector<std::vector<std::wstring>> rows;
                // Only the rows are gathered inside the callback; counting and file writing happen
                // after it has returned.
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    rows = reportRows(report, server);
                });
                std::map<std::wstring, int> counts;
                // Counts rows by their last cell, so each row must have one. Last cells OK,
                // Critical, OK give Critical=1 and OK=2, and the chart gets the values 1, 2.
                for (const auto& row : rows) ++counts[row.back()];
                if (data.empty() || chart.empty()) raise(E_INVALIDARG, L"ExecuteReport: a file name is missing.");
                // The data file is written first, and the chart is tried only if that worked.
                std::string failure = writeWhole(data, reportXml(report, rows, counts));
                if (failure.empty()) {
                    failure = writeChartPng(chart, 600, 250, valuesOf(counts), false);
                    if (!failure.empty()) std::remove(data.c_str());  // both files or neither
                }
                if (!failure.empty()) raise(ORVO_E_CANT_SAVE, qcom::fromUtf8(failure));
                *result = newParams().Detach();
                return S_OK;
            });
    }
};

// One chart of a dashboard: its title and its counts by name.
struct Chart {
    std::wstring title;
    std::map<std::wstring, int> counts;
};

// Counts the server's hosts into the charts of one dashboard type; an unknown type raises. The
// charts are created before the hosts are read, so a server without hosts still yields them, with
// no counts.
std::vector<Chart> dashboard(LONG type, const model::Server& server) {
    const model::Schema& schema = model::hostSchema();
    // A column missing from the schema reads as an empty variant, the same as a value that was
    // never set.
    const auto value = [&](const model::Record& host, const wchar_t* name) {
        const auto slot = schema.slotOf(name);
        return slot ? host[*slot] : _variant_t();
    };
    const auto flag = [&](const model::Record& host, const wchar_t* name) {
        const _variant_t v = value(host, name);
        _variant_t b;
        // Unset values and those that cannot be converted count as false, which for type 21 puts
        // the host in the managed chart.
        return v.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
    };
    std::vector<Chart> charts;
    if (type == 20) {
        charts.push_back({L"Real-time protection", {}});
        for (const auto& host : server.hosts)
            ++charts[0].counts[L"state " + valueText(value(*host, L"TQHST_WKS_RTP_STATE"))];
    } else if (type == 21) {
        charts.push_back({L"Managed hosts by status", {}});
        charts.push_back({L"Unassigned hosts by status", {}});
        // The flag picks the chart: index 1 for unassigned hosts, 0 for the others, in the order
        // of the two push_back calls above.
        for (const auto& host : server.hosts)
            ++charts[flag(*host, L"TQHST_WKS_FROM_UNASSIGNED") ? 1 : 0]
                  .counts[L"status " + valueText(value(*host, L"TQHST_WKS_STATUS_ID"))];
    } else if (type == 24) {
        charts.push_back({L"Viruses found", {}});
        for (const auto& host : server.hosts) {
            _variant_t n;
            const _variant_t v = value(*host, L"TQHST_WKS_VIRUS_COUNT");
            // A missing or unreadable count is treated like zero. Hosts with 3, 0 and no value
            // give "viruses found" 1 and "no viruses" 2.
            const bool found = v.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4)) && n.lVal > 0;
            ++charts[0].counts[found ? L"viruses found" : L"no viruses"];
        }
    } else {
        raise(E_INVALIDARG, L"The server has no dashboard of type " + std::to_wstring(type) + L".");
    }
    return charts;
}

// Packs a chart for the client, one container with name and value per count. CreateChart reads the
// points back from TQDSH_DATA, so the item names must agree in both places.
IOrvoParamsPtr chartParams(LONG type, const Chart& chart) {
    IOrvoCollectionPtr data = newCollection();
    data->SetSize(LONG(chart.counts.size()));
    LONG at = 0;
    for (const auto& [name, count] : chart.counts) {
        IOrvoParamsPtr point = newParams();
        point->PutItem(L"name", _variant_t(name.c_str()));
        point->PutItem(L"value", _variant_t(LONG(count), VT_I4));
        data->SetAt(at++, _variant_t(static_cast<IDispatch*>(point)));
    }
    IOrvoParamsPtr result = newParams();
    result->PutItem(L"TQRPT_DSH_TYPE", _variant_t(type, VT_I4));
    result->PutItem(L"TQDSH_TITLE", _variant_t(chart.title.c_str()));
    result->PutItem(L"TQDSH_DATA", _variant_t(static_cast<IDispatch*>(data)));
    return result;
}

// Converts where it can, so the text "600" is accepted as 600. A missing optional item gives 0,
// which the caller cannot tell from a stored 0.
LONG longItem(IOrvoParams* params, const wchar_t* name, bool required) {
    const _variant_t v = params->GetItem(name);
    if (v.vt == VT_EMPTY) {
        if (required) raise(E_INVALIDARG, std::wstring(L"The item ") + name + L" is missing.");
        return 0;
    }
    _variant_t n;
    if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) raise(DISP_E_TYPEMISMATCH, std::wstring(name) + L" is no number.");
    return n.lVal;
}

class OrvoStatistics : public BoundObject<IOrvoStatistics> {
public:
    OrvoStatistics() : BoundObject("orvoaut.OrvoStatistics") {}

    // Flattens the charts of all queries into one list in query order. Queries of type 21 and 20
    // give three results: two of type 21, then one of type 20. An error in any query fails the
    // whole call and leaves the result null.
    HRESULT raw_GetStatisticsData(IOrvoCollection* queries, IOrvoCollection** out) override {
        return call(
            "GetStatisticsData", [] { return std::string(); },
            [&] {
                if (!out || !queries) return fail(E_POINTER, L"GetStatisticsData: no queries or no place.");
                *out = nullptr;
                std::vector<IOrvoParamsPtr> results;
                const LONG count = queries->GetCount();
                for (LONG i = 0; i < count; ++i) {
                    IOrvoParamsPtr query(queries->GetItem(i));
                    if (!query) raise(E_INVALIDARG, L"A statistics query is no container.");
                    const LONG type = longItem(query, L"TQRPT_DSH_TYPE", true);
                    withServer([&](model::World&, model::Server& server, const ProxyState&) {
                        for (const Chart& chart : dashboard(type, server)) results.push_back(chartParams(type, chart));
                    });
                }
                if (detail::takeEmptyStatistics()) results.clear();
                IOrvoCollectionPtr list = newCollection();
                list->SetSize(LONG(results.size()));
                for (size_t i = 0; i < results.size(); ++i)
                    list->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(results[i])));
                *out = list.Detach();
                return S_OK;
            });
    }

    HRESULT raw_CreateChart(IOrvoParams* result, IOrvoParams* options, IDispatch** chart) override {
        return call(
            "CreateChart",
            [&] { return options ? qcom::toUtf8(valueText(options->GetItem(L"TQDSH_OPT_FILENAME"))) : ""; },
            [&] {
                if (!chart || !result || !options) return fail(E_POINTER, L"CreateChart: a null argument.");
                *chart = nullptr;
                const std::string file = qcom::toUtf8(valueText(options->GetItem(L"TQDSH_OPT_FILENAME")));
                if (file.empty()) raise(E_INVALIDARG, L"CreateChart: no file name.");
                const LONG width = longItem(options, L"TQDSH_OPT_WIDTH", true);
                const LONG height = longItem(options, L"TQDSH_OPT_HEIGHT", true);
                // Without a TQDSH_OPT_STYLES item the value is 0, so the chart is not stacked.
                const bool stacked = longItem(options, L"TQDSH_OPT_STYLES", false) == 2;
                std::vector<double> values;
                IOrvoCollectionPtr data(result->GetItem(L"TQDSH_DATA"));
                // A result without data skips the loop, and the chart is then requested with no
                // values. A point lacking its value raises before any file is written.
                for (LONG i = 0; data && i < data->GetCount(); ++i)
                    values.push_back(longItem(IOrvoParamsPtr(data->GetItem(i)), L"value", true));
                const std::string failure = writeChartPng(file, width, height, values, stacked);
                if (!failure.empty()) raise(ORVO_E_CANT_SAVE, qcom::fromUtf8(failure));
                *chart = newParams().Detach();
                return S_OK;
            });
    }
};

}  // namespace

// Both classes are local to this source file, and these two functions hand out their objects as
// plain IUnknown.
IUnknownPtr newReports() { return IUnknownPtr(qcom::makeObject<OrvoReports>()); }
IUnknownPtr newStatistics() { return IUnknownPtr(qcom::makeObject<OrvoStatistics>()); }

}  // namespace orvoaut
