/*
 * Lists the server's reports, looks up their names, and has the server write report files and
 * dashboard charts into a folder the caller names. The methods create a COM object, bind it with
 * bindToMain and move items between its parameter objects and the caller's rows or strings.
 * ExecuteReport and CreateDiagram check the caller's text before they build a path from it.
 * Writing the files is the server's work: ExecuteReport turns a COM error from it into an
 * InternalServerError at once, while CreateDiagram tries again for a limited number of passes.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "appfolder/SessionFileProblem.h"
#include "appfolder/TraceablePath.h"
#include "frame/TextConversion.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "orvoaut/api/IOrvoReports.h"
#include "records/AttributeLists.h"

namespace {

// A report id or dashboard type must be 1 to 9 decimal digits before it names a file, and the folder
// must be named: "../x" in an id would otherwise make the removal reach outside the folder.
void checkFileArguments(const std::string& idText, const std::string& path, const char* what) {
    // Nine digits keep the later std::atoi in range: the largest text, 999999999, is below the
    // 2147483647 an int32_t can hold, while ten digits may not fit. Signs and blanks fail as well.
    const bool digits =
        !idText.empty() && idText.size() <= 9 && idText.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(
                                  std::string("The ") + what + " must be 1 to 9 decimal digits."));
    // With an empty folder, a path such as path + "/data7.xml" would become "/data7.xml", at the
    // root instead of in a folder.
    if (path.empty())
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                              << cgictl::Error::errinfo_message("The report folder is not named."));
}

// Clears away a file that an earlier run left under the same name and that could otherwise pass
// for the output of this one. std::remove also returns nonzero when there was nothing to delete,
// so that outcome is only logged.
void removeBeforeRun(const std::string& file) {
    if (std::remove(file.c_str()) == 0)
        QLOG_DEBUG << " Prepare excute report: delete file - " << cgictl::traceablePath(file);
    else
        QLOG_DEBUG << " Prepare excute report: is not deleted file - " << cgictl::traceablePath(file);
}

// The server could not write a file into the session's folder: the journal says why, the answer stays the same.
void journalIfNotSaved(const _com_error& e, const char* what, const std::string& file) {
    // Other error codes leave no journal entry. Both callers throw after this call, so it reports
    // the error but does not handle it.
    if (e.Error() == ORVO_E_CANT_SAVE) cgictl::journalUnwritableSessionFile(what, file, toUtf8(e.Description().wstr()));
}

}  // namespace

void OrvoautDecorator::GetEnumReports(std::vector<iBVData>* rows) {
    // The list is replaced, not extended; if a later call throws, the caller's earlier rows are
    // already gone.
    rows->clear();
    IOrvoReportsPtr oReports;
    GW_CREATE_INSTANCE(oReports, "orvoaut.OrvoReports");
    bindToMain(oReports);
    IOrvoCollectionPtr list = oReports->EnumReports();
    const LONG count = list->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto item = gateway::objectOf<IOrvoParamsPtr>(list->GetItem(i));
        // Each report starts from a fresh field list, so no value of the previous report can carry
        // over.
        iBVData row = getReportFields();
        fillRow(row, item);
        rows->push_back(std::move(row));
    }
}

void OrvoautDecorator::GetReportName(std::string id, std::wstring* name) {
    IOrvoReportsPtr oReports;
    GW_CREATE_INSTANCE(oReports, "orvoaut.OrvoReports");
    bindToMain(oReports);
    // Creation and binding stay outside the try, so whatever they throw reaches the caller; only a
    // failing lookup is swallowed.
    try {
        IOrvoParamsPtr info = oReports->GetReportInfo(std::atoi(id.c_str()));
        *name = _bstr_t(info->GetItem(L"RPT_DN")).wstr();
    } catch (...) {
        // An unknown report keeps the caller's name.
    }
}

void OrvoautDecorator::ExecuteReport(std::string id, std::string path) {
    QLOG_INFO << "EXECUTE COMMAND ExecuteReport id:" << id << " path:" << cgictl::traceablePath(path);
    checkFileArguments(id, path, "report id");
    // Id 7 and folder /s give /s/data7.xml and /s/chart7.png. The id goes in as written, so 007
    // names data007.xml although std::atoi runs report 7.
    const std::string dataFile = path + "/data" + id + ".xml";
    const std::string chartFile = path + "/chart" + id + ".png";
    QLOG_INFO << "EXECUTE COMMAND ExecuteReport dataFile:" << cgictl::traceablePath(dataFile)
              << " chartFile:" << cgictl::traceablePath(chartFile);
    const int removed = std::remove(chartFile.c_str());
    QLOG_INFO << "EXECUTE COMMAND ExecuteReport  remove chartFile res =" << removed;
    IOrvoParamsPtr oObj;
    GW_CREATE_INSTANCE(oObj, "orvoaut.OrvoParams");
    QLOG_INFO << "EXECUTE COMMAND ExecuteReport start";
    IOrvoReportsPtr oReports;
    GW_CREATE_INSTANCE(oReports, "orvoaut.OrvoReports");
    bindToMain(oReports);
    removeBeforeRun(dataFile);
    removeBeforeRun(chartFile);
    try {
        oReports->ExecuteReport(std::atoi(id.c_str()), oObj, _bstr_t(dataFile.c_str()), _bstr_t(chartFile.c_str()));
    } catch (const _com_error& e) {
        journalIfNotSaved(e, "can't write the report", dataFile);
        // The COM error travels on inside InternalServerError; exceptions of other types leave
        // this method unchanged.
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(e));
    }
    QLOG_INFO << "EXECUTE COMMAND ExecuteReport finish";
}

void OrvoautDecorator::CreateDiagram(std::string type, std::string path) {
    checkFileArguments(type, path, "dashboard type");
    IOrvoStatisticsPtr oStat;
    GW_CREATE_INSTANCE(oStat, "orvoaut.OrvoStatistics");
    bindToMain(oStat);
    const int32_t dashType = std::atoi(type.c_str());
    // Statistics that never yield a drawable chart must not hold the request for ever.
    for (int pass = 0; pass < gDiagramPasses; ++pass) {
        IOrvoParamsPtr oQuery;
        GW_CREATE_INSTANCE(oQuery, "orvoaut.OrvoParams");
        oQuery->PutItem(L"TQRPT_DSH_TYPE", _variant_t(dashType, VT_I4));
        oQuery->PutItem(L"TQPPT_StatPeriodInSec", _variant_t(int32_t(39600), VT_I4));
        oQuery->PutItem(L"id", _variant_t(int32_t(GetRootGroupId()), VT_I4));
        oQuery->PutItem(L"bIncludeVS", _variant_t(true));
        IOrvoCollectionPtr oQueries;
        GW_CREATE_INSTANCE(oQueries, "orvoaut.OrvoCollection");
        // The request is a collection holding one query, but the answer may hold several results,
        // each drawn to a file of its own.
        oQueries->SetSize(1);
        oQueries->SetAt(0, _variant_t(static_cast<IDispatch*>(oQuery)));
        IOrvoCollectionPtr results = oStat->GetStatisticsData(oQueries);
        const LONG count = results->GetCount();
        // One drawn chart is enough to end the passes; results that failed beside it are not tried
        // again.
        bool drawn = false;
        for (LONG i = 0; i < count; ++i) {
            try {
                const _variant_t value = results->GetItem(i);
                const auto item = value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN
                                      ? gateway::objectOf<IOrvoParamsPtr>(value)
                                      : IOrvoParamsPtr();
                // Type 20 with two results gives dashboard20_0.png and dashboard20_1.png; a later
                // pass uses the same names again.
                const std::string chartFile = path + "/dashboard" + type + "_" + std::to_string(i) + ".png";
                QLOG_INFO << "EXECUTE COMMAND CreateDiagram chartFile:" << cgictl::traceablePath(chartFile);
                IOrvoParamsPtr oOptions;
                GW_CREATE_INSTANCE(oOptions, "orvoaut.OrvoParams");
                oOptions->PutItem(L"TQDSH_OPT_FILENAME", _variant_t(chartFile.c_str()));
                oOptions->PutItem(L"TQDSH_OPT_WIDTH", _variant_t(int32_t(600), VT_I4));
                oOptions->PutItem(L"TQDSH_OPT_HEIGHT", _variant_t(int32_t(250), VT_I4));
                oOptions->PutItem(L"TQDSH_OPT_DRAW_VALS_IN_LEGEND", _variant_t(false));
                if (dashType == 20 || dashType == 24)
                    oOptions->PutItem(L"TQDSH_OPT_STYLES", _variant_t(int32_t(2), VT_I4));
                try {
                    oStat->CreateChart(item, oOptions);
                } catch (const _com_error& e) {
                    journalIfNotSaved(e, "can't write the dashboard chart", chartFile);
                    // Rethrown so that drawn is not set for this result; the outer handler then
                    // lets the loop go on with the next one.
                    throw;
                }
                drawn = true;
            } catch (...) {
                QLOG_INFO << "EXECUTE COMMAND CreateDiagram Wait..";
            }
        }
        if (drawn) return;
        // No pause follows the last pass: three passes would pause twice and then reach the error
        // below.
        if (pass + 1 < gDiagramPasses) {
            gClock->sleep(std::chrono::milliseconds(1000));
        }
    }
    BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError()
                          << cgictl::Error::errinfo_message("The dashboard charts could not be drawn."));
}
