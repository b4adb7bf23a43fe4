/*
 * Builds the empty records that name the server attributes of each listing and fix how each value
 * turns into text. Every getter passes a literal list of names and type codes to makeTemplate,
 * which gives each name a BVParam of that type with the policy flag off. The code chosen here
 * later selects the branch of BVParam::SetValue that converts the server's value, so changing a
 * code changes the text that is sent on. Until a value is set, a field shows its type's starting
 * text: "-1" for integers and dates, "1" for booleans, empty for the other types used here.
 */
#include "records/AttributeLists.h"

#include <initializer_list>
#include <utility>

namespace {

// The templates below use just these six codes, so none of them holds a list, an object, a double
// or a 64-bit integer.
constexpr int32_t kString = BVParam::kString;
constexpr int32_t kLong = BVParam::kLong;
constexpr int32_t kDate = BVParam::kDate;
constexpr int32_t kIPv4 = BVParam::kIPv4;
constexpr int32_t kBitMask = BVParam::kBitMask;
constexpr int32_t kBool = BVParam::kBool;

}  // namespace

// The pairs hold bare pointers to the names, which must stay valid until the call returns; string
// literals do.
iBVData makeTemplate(std::initializer_list<std::pair<const wchar_t*, int32_t>> fields) {
    iBVData record;
    for (const auto& [name, type] : fields) record.param(name) = BVParam(type, false);
    return record;
}

iBVData getGroupFields() {
    return makeTemplate({
        {L"id", kLong},
        {L"parentId", kLong},
        {L"name", kString},
        {L"hostsNum", kLong},
        {L"childGroupsNum", kLong},
    });
}

// A date before the epoch, or one that cannot be converted, is stored as "-1", the same text as a
// date that was never set.
iBVData getLicenseFields() {
    return makeTemplate({
        {L"TQLIC_APP_ID", kLong},
        {L"TQLIC_CREATION_DATE", kDate},
        {L"TQLIC_LIMIT_DATE", kDate},
        {L"TQLIC_SERIAL", kString},
        {L"TQLIC_PROD_NAME", kString},
        {L"TQLIC_KEY_TYPE", kString},
        {L"TQLIC_LICENSE_PERIOD", kLong},
        {L"TQLIC_LIC_COUNT", kLong},
    });
}

// Integer fields keep 32 bits and print them signed: an id of 4294967295 would read "-1", like one
// not yet set.
iBVData getReportFields() {
    return makeTemplate({
        {L"RPT_ID", kLong},
        {L"RPT_DN", kString},
        {L"RPT_TYPE", kLong},
        {L"RPT_CREATED", kDate},
        {L"RPT_MODIFIED", kDate},
        {L"RPT_GROUP_ID", kLong},
    });
}

iBVData getVServerFields() {
    return makeTemplate({
        {L"TQVSRV_ID", kLong},
        {L"TQVSRV_DN", kString},
        {L"TQVSRV_GROUPS", kLong},
        {L"TQVSRV_UNASSIGNED", kLong},
    });
}

iBVData getHostListFields() {
    return makeTemplate({
        {L"TQHST_WKS_HOSTNAME", kString},
        {L"TQHST_WKS_DN", kString},
        {L"TQHST_WKS_STATUS_ID", kLong},
        {L"TQHST_WKS_STATUS_MASK", kBitMask},
        {L"TQHST_WKS_IP_LONG", kIPv4},
        {L"TQHST_WKS_WINDOMAIN", kString},
        {L"TQHST_WKS_VIRUS_COUNT", kString},  // a string here, an integer in the host details
        {L"TQHST_WKS_RTP_STATE", kLong},
        {L"TQHST_WKS_LAST_UPDATE", kDate},
        {L"TQHST_WKS_RTP_AV_BASES_TIME", kDate},
        {L"TQHST_INACT_BASES_PRESENT", kLong},
        {L"TQHST_WKS_FROM_UNASSIGNED", kBool},
        {L"TQHST_WKS_STATUS", kBitMask},
    });
}

// The virus count is an integer here and starts as "-1", while the host list starts it empty. The
// two type fields differ too: a value of 5 reads "5" in TQHST_WKS_PTYPE but "101" in
// TQHST_WKS_CTYPE.
iBVData getHostInfoFields() {
    return makeTemplate({
        {L"TQHST_WKS_HOSTNAME", kString},
        {L"TQHST_WKS_IP_LONG", kIPv4},
        {L"TQHST_WKS_CONNECT_IP_LONG", kIPv4},
        {L"TQHST_WKS_STATUS_MASK", kBitMask},
        {L"TQHST_WKS_LAST_UPDATE", kDate},
        {L"TQHST_WKS_CREATED", kDate},
        {L"TQHST_WKS_GROUPID", kLong},
        {L"TQHST_WKS_DN", kString},
        {L"TQHST_WKS_WINDOMAIN", kString},
        {L"TQHST_WKS_VIRUS_COUNT", kLong},
        {L"TQHST_WKS_LAST_INFOUDATE", kDate},
        {L"TQHST_WKS_STATUS_ID", kLong},
        {L"TQHST_WKS_LAST_VISIBLE", kDate},
        {L"TQHST_WKS_LAST_FULLSCAN", kDate},
        {L"TQHST_WKS_LAST_ZUDRIN_CONNECTED", kDate},
        {L"TQHST_WKS_RTP_STATE", kLong},
        {L"TQHST_WKS_STATUS", kBitMask},
        {L"TQHST_WKS_PTYPE", kLong},
        {L"TQHST_WKS_CTYPE", kBitMask},
        {L"TQHST_WKS_ZUD_VERSION", kString},
        {L"TQHST_WKS_RTP_AV_VERSION", kString},
        {L"TQHST_WKS_RTP_AV_BASES_TIME", kDate},
        {L"TQHST_WKS_RBT_REQUEST_REASON", kBitMask},
        {L"TQHST_WKS_RBT_REQUEST_TIME", kDate},
        {L"TQHST_WKS_OS_VER_MAJOR", kLong},
        {L"TQHST_WKS_OS_VER_MINOR", kLong},
        {L"TQHST_WKS_OS_NAME", kString},
        {L"TQHST_WKS_DNSDOMAIN", kString},
        {L"TQHST_WKS_DNSNAME", kString},
        {L"TQHST_WKS_FROM_UNASSIGNED", kBool},
        {L"TQHST_WKS_LAST_SYSTEM_START", kDate},
    });
}

iBVData getHostAppFields() {
    return makeTemplate({
        {L"TQHST_WKS_PRODUCT_NAME", kString},
        {L"TQHST_WKS_PRODUCT_VERSION", kString},
        {L"TQHST_APP_STATE", kLong},
        {L"TQHST_APP_STATE_TIME", kDate},
    });
}

iBVData getPackageFields() {
    return makeTemplate({
        {L"TQPKG_ID", kLong},
        {L"TQPKG_DN", kString},
        {L"TQHST_WKS_PRODUCT_NAME", kString},
        {L"TQHST_WKS_PRODUCT_VERSION", kString},
        {L"TQPKG_PRODUCT_DN", kString},
        {L"TQPKG_PRODUCT_VERSION", kString},
        {L"TQPKG_ModificationDate", kDate},
        {L"TQPKG_EXECID", kLong},
    });
}

// The five boolean fields start as "1", so a flag whose value is never set reads as true.
iBVData getPolicyFieldsList() {
    return makeTemplate({
        {L"TQPOL_ID", kLong},
        {L"TQPOL_DN", kString},
        {L"TQPOL_PRODUCT", kString},
        {L"TQPOL_VERSION", kString},
        {L"TQPOL_CREATED", kDate},
        {L"TQPOL_MODIFIED", kDate},
        {L"TQPOL_GROUP_ID", kLong},
        {L"TQPOL_ACTIVE", kBool},
        {L"TQPOL_ROAMING", kBool},
        {L"TQPOL_ACCEPT_PARENT", kBool},
        {L"TQPOL_FORCE_DISTRIB2CHILDREN", kBool},
        {L"TQPOL_FORCED", kBool},
    });
}

// All fields are strings, the unique id included, so an unset one is empty and not "-1".
iBVData getTaskFieldsList() {
    return makeTemplate({
        {L"TASK_UNIQUE_ID", kString},
        {L"TASK_NAME", kString},
        {L"DisplayName", kString},
        {L"TASKID_PRODUCT_NAME", kString},
        {L"TASKID_VERSION", kString},
    });
}

iBVData getTaskHistoryFieldsList() {
    return makeTemplate({
        {L"rise_time", kDate},
        {L"hostname", kString},
        {L"hostdn", kString},
        {L"GNRL_EA_SEVERITY", kLong},
        {L"event_type_display_name", kString},
        {L"GNRL_EA_DESCRIPTION", kString},
        {L"group_name", kString},
        {L"registration_time", kDate},
        {L"TQVSRV_DN", kString},
    });
}
