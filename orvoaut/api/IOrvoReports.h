#pragma once
// IOrvoReports ("orvoaut.OrvoReports"): the reports of the bound server, and IOrvoStatistics
// ("orvoaut.OrvoStatistics"): its dashboard statistics and their charts. raw_* return the HRESULT; the
// wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoServerObject.h"

// A report or chart file that cannot be written (STG_E_CANTSAVE).
constexpr HRESULT ORVO_E_CANT_SAVE = static_cast<HRESULT>(0x80030103u);

struct IOrvoReports;
QCOM_SMARTPTR_TYPEDEF(IOrvoReports);
struct IOrvoStatistics;
QCOM_SMARTPTR_TYPEDEF(IOrvoStatistics);

struct IOrvoReports : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x31}};

    // A new collection of new containers, one per report: RPT_ID, RPT_DN, RPT_TYPE, RPT_CREATED,
    // RPT_MODIFIED, RPT_GROUP_ID.
    virtual HRESULT raw_EnumReports(IOrvoCollection** reports) = 0;
    // The report's container. DISP_E_BADINDEX for an unknown id.
    virtual HRESULT raw_GetReportInfo(LONG reportId, IOrvoParams** info) = 0;
    // Writes the report's data (UTF-8 XML, data/README.md) at `dataFile` and its chart (PNG) at
    // `chartFile`, from the server's current data; `options` may be null. DISP_E_BADINDEX for an unknown
    // id, ORVO_E_CANT_SAVE (with the reason) for a file that cannot be written; a failure leaves neither
    // file half-written. Returns a new empty container (the run's result).
    virtual HRESULT raw_ExecuteReport(LONG reportId, IOrvoParams* options, BSTR dataFile, BSTR chartFile,
                                      IDispatch** result) = 0;

    inline IOrvoCollectionPtr EnumReports() {
        IOrvoCollectionPtr out;
        qcom::checkCall(raw_EnumReports(&out), this, iid);
        return out;
    }
    inline IOrvoParamsPtr GetReportInfo(LONG reportId) {
        IOrvoParamsPtr out;
        qcom::checkCall(raw_GetReportInfo(reportId, &out), this, iid);
        return out;
    }
    inline IDispatchPtr ExecuteReport(LONG reportId, IOrvoParams* options, const _bstr_t& dataFile,
                                      const _bstr_t& chartFile) {
        IDispatchPtr out;
        qcom::checkCall(raw_ExecuteReport(reportId, options, dataFile.GetBSTR(), chartFile.GetBSTR(), &out), this, iid);
        return out;
    }
};

struct IOrvoStatistics : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x32}};

    // One result container per chart of each query ({"TQRPT_DSH_TYPE", ...}), each with "TQRPT_DSH_TYPE",
    // "TQDSH_TITLE" and "TQDSH_DATA" (a collection of {"name", "value"}). Dashboard types: 20 hosts by
    // protection state, 21 hosts by status (two charts: managed and unassigned), 24 anti-virus bases by
    // age. E_INVALIDARG for another type or a query without one.
    virtual HRESULT raw_GetStatisticsData(IOrvoCollection* queries, IOrvoCollection** results) = 0;
    // Draws the result as a PNG of "TQDSH_OPT_WIDTH" x "TQDSH_OPT_HEIGHT" (1..4096) at
    // "TQDSH_OPT_FILENAME"; "TQDSH_OPT_STYLES" 2 draws stacked shares instead of bars. E_POINTER for a
    // null result, E_INVALIDARG for missing options, ORVO_E_CANT_SAVE for a file that cannot be written
    // (nothing half-written is left). Returns a new empty container.
    virtual HRESULT raw_CreateChart(IOrvoParams* result, IOrvoParams* options, IDispatch** chart) = 0;

    inline IOrvoCollectionPtr GetStatisticsData(IOrvoCollection* queries) {
        IOrvoCollectionPtr out;
        qcom::checkCall(raw_GetStatisticsData(queries, &out), this, iid);
        return out;
    }
    inline IDispatchPtr CreateChart(IOrvoParams* result, IOrvoParams* options) {
        IDispatchPtr out;
        qcom::checkCall(raw_CreateChart(result, options, &out), this, iid);
        return out;
    }
};
