// The mobile-device methods of the gateway and their row templates.
#include <algorithm>
#include <cctype>

#include "frame/TextConversion.h"
#include "gateway/MDMFields.h"
#include "gateway/MDMIds.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "gateway/SearchArguments.h"
#include "orvoaut/api/IOrvoHosts2.h"
#include "orvoaut/api/IOrvoUserList.h"
#include "orvoaut/api/IOrvoUsers.h"
#include "records/AttributeLists.h"

// An Info line without the source prefix.
#define QLOG_INFO_TEXT QLOG_TEXT(::cctrace::Level::Info)

namespace {

constexpr int32_t kString = BVParam::kString;
constexpr int32_t kLong = BVParam::kLong;
constexpr int32_t kDate = BVParam::kDate;
constexpr int32_t kBool = BVParam::kBool;
constexpr int32_t kLongLong = BVParam::kLongLong;
constexpr int32_t kDouble = BVParam::kDouble;
constexpr int32_t kBinary = BVParam::kBinary;

// Being noreturn, it lets the code after a check rely on the checked condition. The text travels
// to the handler as the errinfo_message of an InvalidRequestError.
[[noreturn]] void refuse(const std::string& what) {
    BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(what));
}

// An owner id enters a device filter as the bytes "0x" + id: only pairs of hex digits keep it a byte
// operand.
void checkUserId(const std::string& userId) {
    // The lambda takes unsigned char because isxdigit is undefined for negative values. "0A1F"
    // passes, "ABC" is refused for its odd length and "0x1F" for its x. An empty text passes as
    // well, so GetDevicesMDM sorts that case out before it calls.
    const bool hex = std::all_of(userId.begin(), userId.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!hex || userId.size() % 2 != 0) refuse("Invalid USER_ID: hexadecimal digits in pairs expected");
}

// A device id enters a device filter as a number: decimal digits within the 32-bit device ids.
void checkDeviceId(const std::string& deviceId) { gateway::deviceIdOf(deviceId); }

// A host id enters a filter between double quotes; these characters would end the text, change what
// it matches or break the line of the trace.
bool fitsQuotedFilterText(const std::string& text) {
    // Read as unsigned char, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass; as
    // signed values they would fall below 0x20 and be refused. An empty text passes too.
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c == '"' || c == '\\' || c == '*' || c < 0x20 || c == 0x7F; });
}

// Calls f with each item of the collection taken as a parameter container. A null collection raises
// E_POINTER at its count.
template <class F>
void forEachParams(IOrvoCollectionPtr& items, F&& f) {
    // Each call of f gets a pointer of its own, which a lambda can pass on to filledRow as the
    // lvalue it needs. An exception from f ends the walk, and rows appended until then stay in the
    // caller's vector.
    const auto count = static_cast<ULONG>(items->GetCount());
    for (ULONG i = 0; i < count; ++i) f(gateway::objectOf<IOrvoParamsPtr>(items->GetItem(static_cast<LONG>(i))));
}

// A fresh row of the template filled from the record.
iBVData filledRow(iBVData (*rowTemplate)(), IOrvoParamsPtr& record) {
    // The template function runs once per record, so a field that one record leaves unset cannot
    // show the value of the record before.
    iBVData row = rowTemplate();
    fillRow(row, record);
    return row;
}

// The returned _bstr_t owns its string until the end of the full expression, long enough to be
// passed straight into a COM call.
_bstr_t filterText(const std::string& text) { return _bstr_t(text.c_str()); }

}  // namespace

// ---- Row templates ----

iBVData getUserFieldsMDM() {
    // Each entry pairs a field name with the type its value is stored as. filledRow takes the
    // function itself rather than a finished row, so a template used that way must stay callable
    // without arguments.
    return makeTemplate({
        {L"TQSPL_USER_ID", kLong},
        {L"TQSPL_USER_NAME", kString},
        {L"TQSPL_USER_FULL_NAME", kString},
        {L"TQSPL_USER_DESCRIPTION", kString},
        {L"TQSPL_USER_ENABLED", kBool},
    });
}

// Serves the listing without a user. listDevicesMDM adds AntiTheftRecoveryCode and
// TQMDM_DEVICE_LATEST to each row itself, and reads TQMDM_DEVICE_HOST_ID from the record without
// passing it on in the row.
iBVData getDeviceFieldsMDM() {
    return makeTemplate({
        {L"TQMDM_DEVICE_ID", kLong},
        {L"TQMDM_DEVICE_MODEL", kString},
        {L"TQMDM_DEVICE_OS", kString},
        {L"TQMDM_DEVICE_FRIENDLY_NAME", kString},
        {L"TQMDM_DEVICE_PHONE_NUMBER", kString},
        {L"TQMDM_DEVICE_ALIAS", kString},
        {L"TQMDM_DEVICE_MDM_PROTOCOL", kLong},
        {L"TQMDM_DEVICE_SUPPORTED_COMMANDS", kLongLong},
        {L"TQMDM_DEVICE_STATUS", kLong},
    });
}

// Used twice in each device search: searchArguments builds the request from it and fillRow fills
// the rows by it, so one change here reaches both. Dev_SupportedCmds is left out on purpose of the
// rows: the searches that need it name it separately to searchArguments and read it from the
// record.
iBVData getDeviceSearchFieldsMDM() {
    return makeTemplate({
        {L"Dev_Id", kLong},
        {L"Dev_ProtocolId", kLong},
        {L"Dev_BinId", kBinary},
        {L"Dev_Model", kString},
        {L"Dev_OS", kString},
        {L"Dev_FrName", kString},
        {L"Dev_IMEI", kString},
        {L"Dev_PhNumber", kString},
        {L"Dev_Alias", kString},
        {L"DevStatus", kLong},
        {L"HostDisplayName", kString},
        {L"HostId", kString},
        {L"OwnerDisplayName", kString},
        {L"OwnerMail", kString},
        {L"OwnerMailExtra", kString},
        {L"OwnerMobile", kString},
        {L"OwnerPhoneNumber", kString},
        {L"OwnerPhoneNumberExtra", kString},
        {L"OwnerSamAccountName", kString},
        {L"OwnerSamDomainName", kString},
        {L"OwnerJobTitle", kString},
        {L"OwnerDepartment", kString},
        {L"OwnerCompany", kString},
        {L"DeviceUDID", kString},
        {L"AS_Identity", kString},
    });
}

// Added to the general device fields by GetDeviceAdvancedInfoMDM when the device type is "as".
iBVData getActiveSyncFieldsMDM() {
    return makeTemplate({
        {L"AS_FirstSyncTime", kDate},
        {L"AS_LastSuccessSync", kDate},
        {L"AS_LastPolicyUpdateTime", kDate},
        {L"AS_DeviceWipeSentTime", kDate},
        {L"AS_DeviceWipeRequestTime", kDate},
        {L"AS_DeviceWipeAckTime", kDate},
        {L"AS_DevicePolicyApplied", kString},
        {L"AS_DevicePolicyApplicationStatus", kLong},
        {L"AS_Status", kLong},
        {L"AS_DeviceId", kString},
        {L"AS_IsRemoteWipeSupported", kBool},
        {L"AS_DeviceOSLanguage", kString},
        {L"AS_DeviceActiveSyncVersion", kString},
        {L"AS_EmailId", kString},
        {L"AS_Email", kString},
        {L"AS_EmailDisplayName", kString},
        {L"AS_ObjectGUID", kString},
    });
}

// Added to the general device fields by GetDeviceAdvancedInfoMDM when the device type is "tep".
iBVData getEndpointAgentFieldsMDM() {
    return makeTemplate({
        {L"TEP_SupportSync", kBool},
        {L"TEP_SupportSms", kBool},
        {L"TEP_MayUseSmsSendings", kBool},
        {L"TEP_SupportGcm", kBool},
        {L"TEP_SupportCc", kBool},
        {L"TEP_PolicyComplain", kBool},
    });
}

// Added to the general device fields when the device type is "apple". DeviceUDID stands in both
// templates with the same type; appendFieldsMDM assigns by name, so the two do not conflict.
iBVData getIOSDeviceFieldsMDM() {
    return makeTemplate({
        {L"DeviceUDID", kString},
        {L"DeviceInactive", kBool},
        {L"ActivityDate", kString},
        {L"DisplayCmdList", kString},
        {L"DisplayProfList", kString},
        {L"BuildVersion", kString},
        {L"Model", kString},
        {L"ProductName", kString},
        {L"SerialNumber", kString},
        {L"DevCapacity", kLong},
        {L"CellTechnology", kLong},
        {L"IMEI", kString},
        {L"MEID", kString},
        {L"ModemFWVersion", kString},
        {L"DeviceStatus", kLong},
        {L"ICCID", kString},
        {L"BluetoothMAC", kString},
        {L"WiFiMAC", kString},
        {L"CurrentNetwork", kString},
        {L"SubsNetwork", kString},
        {L"CarrSetVersion", kString},
        {L"VoiceRoamingOn", kBool},
        {L"DataRoamingOn", kBool},
        {L"IsRoaming", kBool},
        {L"SubsMCC", kString},
        {L"SubsMNC", kString},
        {L"CurrentMCC", kString},
        {L"CurrentMNC", kString},
        {L"EncryptionCaps", kLong},
        {L"PwdPresent", kBool},
        {L"PwdCompliant", kBool},
        {L"PwdCompliantProf", kBool},
        {L"OwnerInfo", kString},
        {L"OwnerCertSha1Hash", kBinary},
    });
}

// Drives both the request and the rows of FindUsersMDM, through the function pointer held in its
// UserListSearch.
iBVData getUserListFieldsMDM() {
    return makeTemplate({
        {L"ul_binId", kBinary},
        {L"ul_nVServer", kLong},
        {L"ul_bUser", kBool},
        {L"ul_Local", kBool},
        {L"ul_Builtin", kBool},
        {L"ul_InternalUser", kBool},
        {L"ul_wstrDistringuishedName", kString},
        {L"ul_strObjectGUID", kString},
        {L"ul_wstrDisplayName", kString},
        {L"ul_wstrPrincipalName", kString},
        {L"ul_wstrSamAccountName", kString},
        {L"ul_wstrMail", kString},
        {L"ul_wstrMailExtra", kString},
        {L"ul_wstrTelephoneNumber", kString},
        {L"ul_wstrTelephoneExtra", kString},
        {L"ul_wstrMobile", kString},
        {L"ul_wstrDepartment", kString},
        {L"ul_wstrCompany", kString},
        {L"ul_wstrManager", kString},
        {L"ul_wstrDomainSAM", kString},
        {L"ul_wstrDomain2000", kString},
        {L"ul_wstrDescription", kString},
        {L"ul_bDisabled", kBool},
        {L"ul_nGroupId", kLong},
        {L"ul_wstrVServerName", kString},
        {L"spl_wstrAccountName", kString},
        {L"spl_wstrFullName", kString},
        {L"spl_wstrDescription", kString},
        {L"spl_bDisabled", kBool},
    });
}

// A subset of the user list fields: FindGroupsMDM goes through the same FindUsers call, so the
// names must be ones that call knows.
iBVData getGroupListFieldsMDM() {
    return makeTemplate({{L"ul_binId", kBinary}, {L"ul_nVServer", kLong}, {L"ul_wstrDisplayName", kString}});
}

iBVData getEnrollmentPackageFieldsMDM() {
    return makeTemplate({
        // 64 bits: the server hands out package ids above 2^31, which 32 bits would wrap or refuse.
        {L"TQMDM_ENR_PKG_ID", kLongLong},
        {L"TQMDM_ENR_PKG_MDM_PROTOCOL", kLong},
        {L"TQMDM_ENR_PKG_DELIVERY_TYPE", kLong},
        {L"TQMDM_ENR_PKG_STATE", kLong},
        {L"TQMDM_ENR_PKG_LIVE_TIME", kLong},
        {L"TQMDM_ENR_PKG_UNIFIED_URL", kString},
        {L"TQMDM_ENR_PKG_REMAINING_TIME", kLong},
        {L"TQMDM_ENR_PKG_PWD", kString},
    });
}

iBVData getPackageFileTypeFieldsMDM() {
    return makeTemplate({{L"TQMDM_ENR_PKG_FILE_TYPE", kString}, {L"TQMDM_ENR_PKG_FILE_TYPE_DN", kString}});
}

// Shared by the plain library listing and the per-device lists of GetDecipheredCommandListMDM,
// which adds a deviceID to each row. The flag is 64 bits wide, like the mask of supported commands
// given to that method.
iBVData getCommandLibraryFieldsMDM() {
    return makeTemplate(
        {{L"TQMDM_CMD_FLAG", kLongLong}, {L"TQMDM_CMD_TYPE", kString}, {L"TQMDM_CMD_DEF_DISPLAY_NAME", kString}});
}

iBVData getDeviceCommandFieldsMDM() {
    return makeTemplate({
        {L"TQMDM_CMD_GUID", kString},
        {L"TQMDM_CMD_TYPE", kString},
        {L"TQMDM_CMD_MDM_PROTOCOLS", kLong},
        {L"TQMDM_CMD_PROCESSFLAGS", kLong},
        {L"TQMDM_CMD_STATUS", kLong},
        {L"TQMDM_CMD_RESULT_INFO", kString},
    });
}

// The journal methods classify a record by its filled row, through TQMDM_JRNL_RECORD_TYPE and
// TQMDM_JRNL_CMD_TYPE. Both must stay in this template, or locations and photos can no longer be
// told from other records.
iBVData getJournalFieldsMDM() {
    return makeTemplate({
        {L"TQMDM_JRNL_RECORD_TYPE", kLong},
        {L"TQMDM_JRNL_RECORD", kString},
        {L"TQMDM_JRNL_DETAILS", kString},
        {L"TQMDM_JRNL_TIME_STAMP", kDate},
        {L"TQMDM_JRNL_CMD_TYPE", kString},
    });
}

// Filled from the command result inside a journal record, not from the record itself, and then
// merged into the journal row.
iBVData getLocationFieldsMDM() {
    return makeTemplate({{L"Latitude", kDouble}, {L"Longitude", kDouble}, {L"Altitude", kDouble}, {L"Speed", kDouble}});
}

// Assignment through param(name) makes the source win where both sides hold the same name, type
// and value included. The source is taken by value, so the caller may move a finished row in.
void appendFieldsMDM(iBVData& target, iBVData source) {
    for (const auto& [name, field] : source.fields()) target.param(name) = field;
}

// ---- Users and user objects ----

void OrvoautDecorator::GetUsersMDM(std::vector<iBVData>* rows, std::string groupKey) {
    IOrvoUsersPtr oUsers;
    GW_CREATE_INSTANCE(oUsers, "orvoaut.OrvoUsers");
    bindToKey(oUsers, groupKey);
    IOrvoCollectionPtr users = oUsers->GetUsers();
    // There is no null check here: a missing collection raises E_POINTER, whereas listDevicesMDM
    // takes it for an empty list. Rows are appended to what the vector already holds.
    forEachParams(users, [&](IOrvoParamsPtr user) { rows->push_back(filledRow(getUserFieldsMDM, user)); });
}

void OrvoautDecorator::GetObjectsMDM(std::string userId, std::vector<iBVData>* devices, std::vector<iBVData>* commands,
                                     std::vector<iBVData>* packages, std::string groupKey) {
    // The devices come first, so a malformed userId is refused before any package is requested.
    // The userId narrows only devices and commands; GetPackagesMDM asks with a null user whatever
    // it is given.
    QLOG_DEBUG << "GetObjectsMDM ... ";
    GetDevicesMDM(devices, commands, userId, groupKey);
    GetPackagesMDM(userId, packages, groupKey);
    QLOG_DEBUG << "...GetObjectsMDM";
}

// ---- Device listing ----

void OrvoautDecorator::GetDevicesMDM(std::vector<iBVData>* devices, std::vector<iBVData>* commands, std::string userId,
                                     std::string groupKey) {
    // Checked before it is logged or reaches a filter.
    if (!userId.empty()) checkUserId(userId);
    QLOG_DEBUG << "GetDevicesMDM ... sUserId=" << userId;
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // Fetched once and handed down to every deciphering call, which saves a request for the
    // library per device.
    IOrvoCollectionPtr library = oUserDevices->GetCommandsLibrary();
    // The two branches use different server calls and different row templates: without a user the
    // rows carry TQMDM_DEVICE_ names, with one they carry the search names such as Dev_Id. A
    // client has to expect either set.
    if (userId.empty())
        listDevicesMDM(oUserDevices, library, devices, commands, groupKey);
    else
        findUserDevicesMDM(library, devices, commands, userId, groupKey);
    QLOG_DEBUG << "...GetDevicesMDM devices=" << devices->size() << " commands=" << commands->size();
}

void OrvoautDecorator::listDevicesMDM(IOrvoUserDevicesPtr& oUserDevices, IOrvoCollectionPtr& library,
                                      std::vector<iBVData>* devices, std::vector<iBVData>* commands,
                                      const std::string& groupKey) {
    // A default _variant_t is VT_EMPTY, so the type is set by hand to pass an explicit null as the
    // user.
    _variant_t noUser;
    noUser.vt = VT_NULL;
    IOrvoCollectionPtr listed = oUserDevices->GetDevices(&noUser);
    // A null collection counts as no devices and leaves both vectors as they were.
    if (!listed) return;
    forEachParams(listed, [&](IOrvoParamsPtr device) {
        iBVData row = filledRow(getDeviceFieldsMDM, device);
        const int32_t deviceId = static_cast<int32_t>(device->GetItem(L"TQMDM_DEVICE_ID"));
        const _variant_t host = device->GetItem(L"TQMDM_DEVICE_HOST_ID");
        // An absent host id becomes an empty string up front, because converting a VT_NULL variant
        // to _bstr_t raises an error and would end the whole listing.
        const std::string hostId =
            host.vt == VT_EMPTY || host.vt == VT_NULL ? std::string() : toUtf8(static_cast<_bstr_t>(host).wstr());
        // This costs a host search and a settings read per device, so the time of the listing
        // grows with the number of devices. An empty code means that none could be determined.
        row.addStringParam(L"AntiTheftRecoveryCode", toWide(GetAntiTheftRecoveryCode(hostId)));
        row.addLongLongParam(L"TQMDM_DEVICE_LATEST", oUserDevices->GetDeviceLatest(deviceId));
        const LONGLONG supported = static_cast<long>(device->GetItem(L"TQMDM_DEVICE_SUPPORTED_COMMANDS"));
        // The row is moved away here, so the call below works from locals alone. A value of 0x1C5,
        // for example, is deciphered as 0x45, which is bits 0, 2 and 6.
        devices->push_back(std::move(row));
        // This listing deciphers the seven lowest bits only; the row keeps the whole value.
        GetDecipheredCommandListMDM(deviceId, supported & 0x7F, library, commands, groupKey);
    });
}

void OrvoautDecorator::findUserDevicesMDM(IOrvoCollectionPtr& library, std::vector<iBVData>* devices,
                                          std::vector<iBVData>* commands, const std::string& userId,
                                          const std::string& groupKey) {
    // Dev_SupportedCmds is requested on top of the template's fields because the loop reads it
    // from the record. The result is ordered by Dev_BinId, ascending.
    const gateway::SearchArguments search =
        gateway::searchArguments(getDeviceSearchFieldsMDM(), L"Dev_SupportedCmds", L"Dev_BinId", true);

    // A second object is needed: the caller's is bound to the group key, while this search runs on
    // one bound by bindToMain.
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToMain(oUserDevices);
    // For the user id "0A1F" the filter reads (OwnerBinId=0x0A1F). The id is inserted as it
    // stands, so this private step relies on the checkUserId call in GetDevicesMDM.
    IOrvoResultSetPtr found = oUserDevices->FindDevices(filterText("(OwnerBinId=0x" + userId + ")"),
                                                        search.oFileds2Return, search.oSortFields);
    const LONG count = found->GetCount();
    QLOG_INFO_TEXT << " oUserDevices->FindDevices count=" << count;
    for (LONG i = 0; i < count; ++i) {
        IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(found->GetItem(i));
        iBVData row = filledRow(getDeviceSearchFieldsMDM, record);
        // The id and the command mask are taken from the record, not the row, so moving the row
        // into the vector does not affect them.
        const int32_t deviceId = static_cast<int32_t>(record->GetItem(L"Dev_Id"));
        devices->push_back(std::move(row));
        const LONGLONG supported = static_cast<long>(record->GetItem(L"Dev_SupportedCmds"));
        GetDecipheredCommandListMDM(deviceId, supported, library, commands, groupKey);
    }
}

// ---- Device details ----

void OrvoautDecorator::GetDeviceAdvancedInfoMDM(std::vector<iBVData>* rows, std::string deviceId,
                                                std::string deviceType) {
    // Clearing before the check means that a refused id leaves the caller with an empty vector,
    // not with rows of an earlier request.
    rows->clear();
    // The parsed number is dropped: only the check matters, since the filter below is built from
    // the text itself. "17" gives (Dev_Id=17).
    checkDeviceId(deviceId);
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToMain(oUserDevices);
    iBVData details = getDeviceSearchFieldsMDM();
    // An unknown or empty type is no error: the request then covers the general device fields
    // only. The fields must be added before searchArguments runs, as the request is built from the
    // finished template.
    if (deviceType == "apple")
        appendFieldsMDM(details, getIOSDeviceFieldsMDM());
    else if (deviceType == "as")
        appendFieldsMDM(details, getActiveSyncFieldsMDM());
    else if (deviceType == "tep")
        appendFieldsMDM(details, getEndpointAgentFieldsMDM());
    // The null extra field shows that no command mask is needed here, as this method returns no
    // commands.
    const gateway::SearchArguments search = gateway::searchArguments(details, nullptr, L"Dev_Id", true);

    IOrvoResultSetPtr found =
        oUserDevices->FindDevices(filterText("(Dev_Id=" + deviceId + ")"), search.oFileds2Return, search.oSortFields);
    const LONG count = found->GetCount();
    QLOG_INFO_TEXT << " oUserDevices->FindDevices count=" << count;
    for (LONG i = 0; i < count; ++i) {
        IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(found->GetItem(i));
        fillRow(details, record);
        // push_back copies the row, so details remains available to the next round of the loop.
        rows->push_back(details);
    }
}

// ---- Command library and packages ----

void OrvoautDecorator::GetDecipheredCommandListMDM(int32_t deviceId, LONGLONG supportedCommands,
                                                   IOrvoCollectionPtr commandsLibrary, std::vector<iBVData>* rows,
                                                   std::string groupKey) {
    // Works on an object of its own, bound to the key given here, so a caller bound by bindToMain
    // can use it as well.
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    IOrvoCollectionPtr supported = oUserDevices->GetDecipheredCommandList(supportedCommands, commandsLibrary);
    // Null stands for a device without supported commands; forEachParams would raise E_POINTER on
    // it.
    if (!supported) return;
    forEachParams(supported, [&](IOrvoParamsPtr command) {
        iBVData row = filledRow(getCommandLibraryFieldsMDM, command);
        // The commands of all listed devices end up in one vector, and this id is the only link
        // from a command row back to its device.
        row.addLongParam(L"deviceID", deviceId);
        rows->push_back(std::move(row));
    });
}

void OrvoautDecorator::GetPackagesMDM(std::string /*userId*/, std::vector<iBVData>* rows, std::string groupKey) {
    QLOG_DEBUG << "GetPackagesMDM ...";
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    _variant_t noUser;
    noUser.vt = VT_NULL;
    IOrvoCollectionPtr packages = oUserDevices->GetEnrollmentPackages(&noUser);
    // A null collection leaves the rows unchanged, which a caller sees as no packages.
    if (packages) {
        const LONG count = packages->GetCount();
        forEachParams(packages, [&](IOrvoParamsPtr package) {
            QLOG_DEBUG << "GetPackagesMDM nCount=" << count;
            iBVData row = filledRow(getEnrollmentPackageFieldsMDM, package);
            // Both values are read from the record, and either one can keep the package. An empty
            // link with state 1 is listed, a link with state 2 is listed, and only an empty link
            // together with state 2 is dropped.
            const _bstr_t link = static_cast<_bstr_t>(package->GetItem(L"TQMDM_ENR_PKG_UNIFIED_URL"));
            const int32_t state = static_cast<int32_t>(package->GetItem(L"TQMDM_ENR_PKG_STATE"));
            // A package without a link in state 2 cannot be handed out.
            if (link.length() != 0 || state != 2) rows->push_back(std::move(row));
        });
    }
    QLOG_DEBUG << "...GetPackagesMDM devices=" << rows->size();
}

// ---- Searches ----

void OrvoautDecorator::FindDevicesMDM(std::vector<iBVData>* rows, std::vector<iBVData>* commandRows, int& start,
                                      int& finish, int& count, std::string filter, std::string sortField,
                                      bool sortDescending) {
    QLOG_INFO_TEXT << " oUserDevices->FindDevices start sFilter=" << filter;
    rows->clear();
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToMain(oUserDevices);
    IOrvoCollectionPtr library = oUserDevices->GetCommandsLibrary();
    // The last argument means ascending, hence the negation. The supported commands are requested
    // beside the template's fields for the deciphering in the loop.
    const gateway::SearchArguments search =
        gateway::searchArguments(getDeviceSearchFieldsMDM(), L"Dev_SupportedCmds", toWide(sortField), !sortDescending);

    IOrvoResultSetPtr found = oUserDevices->FindDevices(filterText(filter), search.oFileds2Return, search.oSortFields);
    count = found->GetCount();
    QLOG_INFO_TEXT << " oUserDevices->FindDevices count=" << count;
    // The incoming start and finish are ignored: the whole result is returned, and the two report
    // its range from 0 to count, with finish exclusive.
    start = 0;
    finish = count;
    for (int i = start; i < finish; ++i) {
        IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(found->GetItem(i));
        // rows was cleared above, while commandRows is only appended to. The deviceID in each
        // command row matches the Dev_Id of a row here.
        rows->push_back(filledRow(getDeviceSearchFieldsMDM, record));
        const int32_t deviceId = static_cast<int32_t>(record->GetItem(L"Dev_Id"));
        const LONGLONG supported = static_cast<long>(record->GetItem(L"Dev_SupportedCmds"));
        QLOG_DEBUG << "...GetDevicesMDM devices=" << deviceId << " commandFlags=" << supported;
        GetDecipheredCommandListMDM(deviceId, supported, library, commandRows, "0");
    }
    QLOG_INFO_TEXT << "Find devices finish hosts.count=" << rows->size();
}

void OrvoautDecorator::FindUsersMDM(std::vector<iBVData>* rows, int& start, int& finish, int& count,
                                    std::string sortField, bool sortDescending, std::string filter) {
    // Holds all that sets the user search apart from the group search: the row template and the
    // trace lines for start, count and finish. It never changes, so one static instance serves all
    // calls.
    static const UserListSearch users{getUserListFieldsMDM, " oUserDevices->FindUsers start",
                                      " oUserDevices->FindUsers count=", "Find users finish hosts.count="};
    findUserListMDM(users, rows, start, finish, count, sortField, sortDescending, filter);
}

void OrvoautDecorator::FindGroupsMDM(std::vector<iBVData>* rows, int& start, int& finish, int& count,
                                     std::string sortField, bool sortDescending, std::string filter) {
    // Same arrangement as for users, with the shorter group template.
    static const UserListSearch groups{getGroupListFieldsMDM, " oUserDevices->FindGroupsMDM start",
                                       " oUserDevices->FindGroupsMDM count=", "Find groups finish hosts.count="};
    findUserListMDM(groups, rows, start, finish, count, sortField, sortDescending, filter);
}

void OrvoautDecorator::findUserListMDM(const UserListSearch& search, std::vector<iBVData>* rows, int& start,
                                       int& finish, int& count, const std::string& sortField, bool sortDescending,
                                       const std::string& filter) {
    QLOG_INFO_TEXT << search.startLine;
    rows->clear();
    // No extra field is requested, since the rows need nothing beyond the template. The template
    // function is called here for the request and again for each record.
    const gateway::SearchArguments arguments =
        gateway::searchArguments(search.rowTemplate(), nullptr, toWide(sortField), !sortDescending);

    IOrvoUserListPtr oUserList;
    GW_CREATE_INSTANCE(oUserList, "orvoaut.OrvoUserList");
    bindToMain(oUserList);
    QLOG_INFO_TEXT << " oUserDevices->FindUsers count=" << count;
    // Groups pass through FindUsers as well; what makes a search return groups is the caller's
    // filter, not anything decided here.
    IOrvoResultSetPtr found = oUserList->FindUsers(filterText(filter), arguments.oFileds2Return, arguments.oSortFields);
    count = found->GetCount();
    QLOG_INFO_TEXT << search.countLine << count;
    // As in FindDevicesMDM, there is no paging: start and finish are results that span all records
    // found.
    start = 0;
    finish = count;
    for (int i = start; i < finish; ++i) {
        IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(found->GetItem(i));
        rows->push_back(filledRow(search.rowTemplate, record));
    }
    QLOG_INFO_TEXT << search.finishLine << rows->size();
}

// ---- Anti-theft recovery code ----

std::string OrvoautDecorator::GetAntiTheftRecoveryCode(std::string hostId) {
    // An id that could break out of the quotes yields no code instead of an error, so one odd host
    // id does not stop listDevicesMDM.
    if (!fitsQuotedFilterText(hostId)) return std::string();
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    // The size is set first so that slots 0 and 1 exist when SetAt fills them.
    oFileds2Return->SetSize(2);
    oFileds2Return->SetAt(0, _variant_t(L"TQHST_WKS_HOSTNAME"));
    oFileds2Return->SetAt(1, _variant_t(L"TQHST_WKS_DN"));
    // Left empty, as the order is of no interest when only a single match is accepted.
    IOrvoCollectionPtr oFileds2Order;
    GW_CREATE_INSTANCE(oFileds2Order, "orvoaut.OrvoCollection");
    IOrvoHosts2Ptr oHosts;
    GW_CREATE_INSTANCE(oHosts, "orvoaut.OrvoHosts2");
    bindToMain(oHosts);
    // The host id "ab-12" gives (TQHST_WKS_ID="ab-12"); the quotes are why the id was checked
    // above.
    const _bstr_t filter = filterText("(TQHST_WKS_ID=\"" + hostId + "\")");
    // A failed search, settings read or conversion ends in an empty code, so a host without
    // readable settings does not abort the device listing. Creating and binding the objects
    // happens before the try, and errors there still reach the caller.
    try {
        IOrvoResultSetPtr found = oHosts->FindHosts(filter, oFileds2Return, oFileds2Order);
        // Only one host can be the device's: with several, the code might be another device's.
        if (found->GetCount() != 1) return std::string();
        IOrvoParamsPtr host = gateway::objectOf<IOrvoParamsPtr>(found->GetItem(0));
        // The settings are opened by host name, while the device record carries only the host's
        // id; the search above exists to translate one into the other.
        const _bstr_t hostName = static_cast<_bstr_t>(host->GetItem(L"TQHST_WKS_HOSTNAME"));
        IOrvoSettingsStoragePtr settings = oHosts->GetHostSettings(hostName, L"SS_SETTINGS");
        IOrvoParamsPtr section = settings->Read(L"TQMOBILE", L"9.1.0.0", L".MainSection");
        const _variant_t code = section->GetItem(L"AntiTheftRecoveryCode");
        // A section without the value gives VT_EMPTY, reported like the other cases without a
        // code.
        if (code.vt == VT_EMPTY) return std::string();
        return toUtf8(static_cast<_bstr_t>(code).wstr());
    } catch (...) {
        return std::string();
    }
}
