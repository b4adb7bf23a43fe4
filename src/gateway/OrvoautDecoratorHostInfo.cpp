/*
 * Reads what the server knows about one host and shapes it into rows: full details, installed
 * products or a short list row. The detail row is built in one place, appendDetailRow, and its two
 * callers differ only in how they treat failure. Each reader names the fields it wants in a
 * collection, asks the hosts object chosen by the key, and copies the answer into a row.
 */
#include <utility>

#include "frame/TextConversion.h"
#include "gateway/AgentProduct.h"
#include "gateway/ComStep.h"
#include "gateway/FailureText.h"
#include "gateway/HostApps.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/OsNames.h"
#include "gateway/RowFill.h"
#include "records/AttributeLists.h"

namespace {

// Collected while the detail row is filled and consumed right after it. A field missing from the
// row's name list leaves its zero in place, and that zero then goes into the OS name or group
// lookup.
struct OsInputs {
    uint32_t flags = 0;
    uint32_t platform = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    int32_t groupId = 0;
};

// Reads the operating-system inputs and the group id while the row is filled, in the row's order.
void fillDetailRow(iBVData& row, IOrvoParamsPtr& params, OsInputs& os) {
    const _variant_t unlocked(false);
    for (const std::wstring& name : row.getParamNames()) {
        // Fetched once and used for both the row and the inputs. In the numeric conversions an
        // empty variant becomes 0, while VT_NULL throws _com_error and ends the whole row.
        const _variant_t value = params->GetItem(_variant_t(name));
        if (name == L"TQHST_WKS_CTYPE")
            os.flags = static_cast<uint32_t>(value);
        else if (name == L"TQHST_WKS_PTYPE")
            os.platform = static_cast<uint32_t>(value);
        else if (name == L"TQHST_WKS_OS_VER_MAJOR")
            os.major = static_cast<uint32_t>(value);
        else if (name == L"TQHST_WKS_OS_VER_MINOR")
            os.minor = static_cast<uint32_t>(value);
        else if (name == L"TQHST_WKS_GROUPID")
            os.groupId = static_cast<int32_t>(value);
        row.setParamValue(name, value, unlocked);
    }
}

}  // namespace

void OrvoautDecorator::GetHostInfo(std::vector<iBVData>* rows, std::string hostName, std::string key) {
    rows->clear();
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    putFieldNames(oFileds2Return, getHostInfoFields());
    // A host that cannot be read gives no row; the reason goes to the trace instead of vanishing.
    try {
        appendDetailRow(rows, oFileds2Return, hostName, key);
    } catch (const _com_error& e) {
        // _com_error does not derive from std::exception, so it needs a handler of its own to get
        // its reason into the trace.
        QLOG_WARNING << "GetHostInfo: host <" << hostName << "> could not be read: " << failureText(e);
        rows->clear();
    } catch (const std::exception& e) {
        QLOG_WARNING << "GetHostInfo: host <" << hostName << "> could not be read: " << e.what();
        rows->clear();
    } catch (...) {
        QLOG_WARNING << "GetHostInfo: host <" << hostName << "> could not be read.";
        rows->clear();
    }
}

// Same row as GetHostInfo, but exceptions pass through. GetPrivateListTaskInstal relies on that:
// it drops a host on DISP_E_BADINDEX and keeps it on any other COM error, which it could not tell
// apart from an empty result.
void OrvoautDecorator::ReadHostInfo(std::vector<iBVData>* rows, const std::string& hostName, const std::string& key) {
    rows->clear();
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    putFieldNames(oFileds2Return, getHostInfoFields());
    appendDetailRow(rows, oFileds2Return, hostName, key);
}

// The order matters: filling the row supplies the OS numbers and the group id, and only then can
// the OS name and the group name be looked up. The group is read with the same key as the host,
// since the id belongs to that server. The row is appended last, so a failure in any step adds
// nothing.
void OrvoautDecorator::appendDetailRow(std::vector<iBVData>* rows, IOrvoCollectionPtr& fields,
                                       const std::string& hostName, const std::string& key) {
    IOrvoParamsPtr params = getOrvoHostsPtr(key)->GetHostInfo(_bstr_t(hostName.c_str()), fields);
    iBVData row = getHostInfoFields();
    OsInputs os;
    fillDetailRow(row, params, os);
    row.addStringParam(L"TQHST_WKS_OS_NAME",
                       OsNameByIndex(static_cast<uint32_t>(OsNameIndex(os.flags, os.platform, os.major, os.minor))));
    IOrvoParamsPtr group = getOrvoGroupsPtr(key)->GetGroupInfo(os.groupId);
    row.addStringParam(L"TQHST_WKS_GROUPNAME", _bstr_t(group->GetItem(L"name")).wstr());
    rows->push_back(std::move(row));
}

void OrvoautDecorator::GetHostAppInfo(std::vector<iBVData>* rows, std::string hostName, std::string key) {
    rows->clear();
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    oFileds2Return->SetSize(1);
    oFileds2Return->SetAt(0, _variant_t(L"TQHST_APP_INFO"));
    IOrvoParamsPtr params = getOrvoHostsPtr(key)->GetHostInfo(_bstr_t(hostName.c_str()), oFileds2Return);
    IOrvoParamsPtr app = paramsOf(params->GetItem(L"TQHST_APP_INFO"));
    // A host without application info leaves the already cleared vector empty; this is not an
    // error.
    if (!app) return;
    for (const auto& [code, version] : hostProductList()) addHostAppRow(app, rows, code, version);
}

// Appends without clearing, because GetInstallingHosts calls it once per host to build up a single
// list. A failure is traced and swallowed, so one unreadable host is left out and the remaining
// ones are still added.
void OrvoautDecorator::AddPrivateHostInfoShort(std::vector<iBVData>* rows, std::string hostName, std::string key) {
    QLOG_DEBUG << "GetHostInfoShort :" << hostName;
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    putFieldNames(oFileds2Return, getHostListFields());
    try {
        IOrvoParamsPtr params = getOrvoHostsPtr(key)->GetHostInfo(_bstr_t(hostName.c_str()), oFileds2Return);
        if (!params) return;
        iBVData row = getHostListFields();
        fillRow(row, params);
        rows->push_back(std::move(row));
    } catch (...) {
        QLOG_DEBUG << "Host with id=" << hostName << " not found";
    }
}
