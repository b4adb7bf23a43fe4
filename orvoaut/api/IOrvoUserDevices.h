#pragma once
// IOrvoUserDevices ("orvoaut.OrvoUserDevices"): the mobile devices of the bound server, their command
// library and enrollment packages. raw_* return the HRESULT; the wrappers throw _com_error. One thread
// at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoUserDevices;
QCOM_SMARTPTR_TYPEDEF(IOrvoUserDevices);

struct IOrvoUserDevices : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x37, 0x02}};

    // The devices of `user`: VT_NULL (or VT_EMPTY) every device the server sees, a byte array the devices
    // whose owner has those id bytes. Each a container of TQMDM_DEVICE_ID, _MODEL, _OS, _FRIENDLY_NAME,
    // _PHONE_NUMBER, _ALIAS, _MDM_PROTOCOL, _SUPPORTED_COMMANDS (VT_I8), _STATUS and _HOST_ID. Any other
    // user value is E_INVALIDARG.
    virtual HRESULT raw_GetDevices(VARIANT* user, IOrvoCollection** devices) = 0;
    // As IOrvoHosts::FindHosts, over the devices the server sees (device attributes: Dev_*, Owner*,
    // OwnerBinId, Dev_SupportedCmds and the fields of the device's kind).
    virtual HRESULT raw_FindDevices(BSTR filter, IOrvoCollection* fields, IOrvoCollection* order,
                                    IOrvoResultSet** found) = 0;
    // The device's latest-activity value; DISP_E_BADINDEX for a device the server does not see.
    virtual HRESULT raw_GetDeviceLatest(LONG deviceId, LONGLONG* latest) = 0;
    // A new collection of the library's commands (TQMDM_CMD_FLAG as VT_I8, TQMDM_CMD_TYPE,
    // TQMDM_CMD_DEF_DISPLAY_NAME); null when the server has no library.
    virtual HRESULT raw_GetCommandsLibrary(IOrvoCollection** library) = 0;
    // A new collection of copies of the items of `library` whose TQMDM_CMD_FLAG shares a bit with `mask`,
    // in library order. E_POINTER for a null library; E_INVALIDARG for an item that is no container or
    // whose flag is no integer.
    virtual HRESULT raw_GetDecipheredCommandList(LONGLONG mask, IOrvoCollection* library,
                                                 IOrvoCollection** commands) = 0;
    // The server's enrollment packages of `owner` (VT_NULL or VT_EMPTY: every package; anything else is
    // E_INVALIDARG), each a container of TQMDM_ENR_PKG_* items.
    virtual HRESULT raw_GetEnrollmentPackages(VARIANT* owner, IOrvoCollection** packages) = 0;

    // The commands of the device (DISP_E_BADINDEX for a device the server does not see): each a new
    // container of TQMDM_CMD_GUID, _TYPE, _MDM_PROTOCOLS, _PROCESSFLAGS, _STATUS, _RESULT_INFO.
    virtual HRESULT raw_GetCommands(LONG deviceId, IOrvoCollection** commands) = 0;
    // Posts a command of `type` to the device: DISP_E_BADINDEX for a device the server does not see,
    // E_INVALIDARG for a type outside the library or the device's supported commands. An empty `guid`
    // gets a new one; a GUID the device holds already is replaced. `arguments` may be null. The process
    // flags are kept as their 32 bits (TQMDM_CMD_PROCESSFLAGS VT_UI4).
    virtual HRESULT raw_PostCommand(LONG deviceId, BSTR guid, BSTR type, IOrvoParams* arguments, LONG deliverFlags,
                                    LONG processFlags) = 0;
    // Recalls the command of that GUID: VARIANT_TRUE and the command removed when a device of the server
    // holds it, else VARIANT_FALSE.
    virtual HRESULT raw_RecallCommand(BSTR guid, VARIANT_BOOL* recalled) = 0;
    // Deletes the command of that GUID: VARIANT_TRUE when a device of the server held it.
    virtual HRESULT raw_DeleteCommand(BSTR guid, VARIANT_BOOL* deleted) = 0;
    // Removes the device with its commands: S_OK, or S_FALSE for a device the server does not see.
    virtual HRESULT raw_DeleteDevice(LONG deviceId) = 0;
    // A new copy of the device's journal, a collection of containers (TQMDM_JRNL_RECORD_TYPE, _RECORD,
    // _DETAILS, _TIME_STAMP, _CMD_TYPE, _CMD_RESULT), or null when the device has no journal.
    // DISP_E_BADINDEX for a device the server does not see.
    virtual HRESULT raw_GetJournalRecords(LONG deviceId, IOrvoCollection** journal) = 0;
    // Creates a package of `owner` (VT_NULL or VT_EMPTY only, else E_INVALIDARG) for the protocol and
    // delivery type, alive for `liveHours`; its TQMDM_ENR_PKG_UNIFIED_URL is `linkTemplate` with each
    // "%s" replaced by the new id (plain text, no other formatting). The new id, above every id before.
    virtual HRESULT raw_CreateEnrollmentPackage(VARIANT* owner, LONG protocol, LONG deliveryType, LONG liveHours,
                                                BSTR linkTemplate, LONGLONG* id) = 0;
    // Deletes the package; DISP_E_BADINDEX for a package the server does not hold.
    virtual HRESULT raw_DeleteEnrollmentPackage(LONGLONG id) = 0;
    // A PNG image (VT_ARRAY|VT_UI1) of the QR code of `text`, as orvoaut/server/QrCodeImage.h draws it: `side`
    // the least width and height in pixels, `level` the error-correction level 0..3 (3 = H).
    // E_INVALIDARG for an empty text or one that does not fit a QR code.
    virtual HRESULT raw_GenerateQRCode(BSTR text, LONG side, LONG level, VARIANT* image) = 0;
    // Which file of the package (decimal id text, 64 bits; anything else E_INVALIDARG) suits the client:
    // a new container whose TQMDM_ENR_PKG_FILE_STATUS (VT_I4) is
    //   3 when `packageType` names a file type (any case) or, with no type, the user agent picks one
    //     ("iPhone", "iPad" or "Macintosh": iOS; else "Android"; else "Windows"): TQMDM_ENR_PKG_FILE_INFO
    //     holds its TQMDM_ENR_PKG_FILE_TYPE, _SIZE (VT_I4) and _EXT;
    //   1 otherwise: TQMDM_ENR_PKG_FILE_TYPE_LIST holds a container of TQMDM_ENR_PKG_FILE_TYPE and
    //     TQMDM_ENR_PKG_FILE_TYPE_DN per type;
    //   2 for an expired package (state 2 or no remaining time), 0 for a package the server does not hold.
    virtual HRESULT raw_GetEnrollmentPackageFileInfo(BSTR packageId, BSTR userAgent, BSTR packageType,
                                                     IOrvoParams** info) = 0;
    // The bytes of the package's file of that type from `position`, in the chunks of orvoaut/server/ByteChunks.h.
    // E_INVALIDARG for an id that is no decimal id, a negative position or count; DISP_E_BADINDEX for a
    // package the server does not hold or a type it has no file of; E_ACCESSDENIED for an expired package.
    virtual HRESULT raw_GetEnrollmentPackageFileData(BSTR packageId, BSTR fileType, LONGLONG position, LONG count,
                                                     VARIANT* chunk) = 0;

    inline IOrvoCollectionPtr GetDevices(VARIANT* user) {
        IOrvoCollectionPtr devices;
        qcom::checkCall(raw_GetDevices(user, &devices), this, iid);
        return devices;
    }
    inline IOrvoResultSetPtr FindDevices(const _bstr_t& filter, IOrvoCollection* fields, IOrvoCollection* order) {
        IOrvoResultSetPtr found;
        qcom::checkCall(raw_FindDevices(filter.GetBSTR(), fields, order, &found), this, iid);
        return found;
    }
    inline LONGLONG GetDeviceLatest(LONG deviceId) {
        LONGLONG latest = 0;
        qcom::checkCall(raw_GetDeviceLatest(deviceId, &latest), this, iid);
        return latest;
    }
    inline IOrvoCollectionPtr GetCommandsLibrary() {
        IOrvoCollectionPtr library;
        qcom::checkCall(raw_GetCommandsLibrary(&library), this, iid);
        return library;
    }
    inline IOrvoCollectionPtr GetDecipheredCommandList(LONGLONG mask, IOrvoCollection* library) {
        IOrvoCollectionPtr commands;
        qcom::checkCall(raw_GetDecipheredCommandList(mask, library, &commands), this, iid);
        return commands;
    }
    inline IOrvoCollectionPtr GetEnrollmentPackages(VARIANT* owner) {
        IOrvoCollectionPtr packages;
        qcom::checkCall(raw_GetEnrollmentPackages(owner, &packages), this, iid);
        return packages;
    }
    inline IOrvoCollectionPtr GetCommands(LONG deviceId) {
        IOrvoCollectionPtr commands;
        qcom::checkCall(raw_GetCommands(deviceId, &commands), this, iid);
        return commands;
    }
    inline void PostCommand(LONG deviceId, const _bstr_t& guid, const _bstr_t& type, IOrvoParams* arguments,
                            LONG deliverFlags, LONG processFlags) {
        qcom::checkCall(
            raw_PostCommand(deviceId, guid.GetBSTR(), type.GetBSTR(), arguments, deliverFlags, processFlags), this,
            iid);
    }
    inline VARIANT_BOOL RecallCommand(const _bstr_t& guid) {
        VARIANT_BOOL recalled = VARIANT_FALSE;
        qcom::checkCall(raw_RecallCommand(guid.GetBSTR(), &recalled), this, iid);
        return recalled;
    }
    inline VARIANT_BOOL DeleteCommand(const _bstr_t& guid) {
        VARIANT_BOOL deleted = VARIANT_FALSE;
        qcom::checkCall(raw_DeleteCommand(guid.GetBSTR(), &deleted), this, iid);
        return deleted;
    }
    inline IOrvoCollectionPtr GetJournalRecords(LONG deviceId) {
        IOrvoCollectionPtr journal;
        qcom::checkCall(raw_GetJournalRecords(deviceId, &journal), this, iid);
        return journal;
    }
    inline LONGLONG CreateEnrollmentPackage(VARIANT* owner, LONG protocol, LONG deliveryType, LONG liveHours,
                                            const _bstr_t& linkTemplate) {
        LONGLONG id = 0;
        qcom::checkCall(
            raw_CreateEnrollmentPackage(owner, protocol, deliveryType, liveHours, linkTemplate.GetBSTR(), &id), this,
            iid);
        return id;
    }
    inline void DeleteEnrollmentPackage(LONGLONG id) { qcom::checkCall(raw_DeleteEnrollmentPackage(id), this, iid); }
    inline _variant_t GenerateQRCode(const _bstr_t& text, LONG side, LONG level) {
        _variant_t image;
        qcom::checkCall(raw_GenerateQRCode(text.GetBSTR(), side, level, &image), this, iid);
        return image;
    }
    inline IOrvoParamsPtr GetEnrollmentPackageFileInfo(const _bstr_t& packageId, const _bstr_t& userAgent,
                                                       const _bstr_t& packageType) {
        IOrvoParamsPtr info;
        qcom::checkCall(
            raw_GetEnrollmentPackageFileInfo(packageId.GetBSTR(), userAgent.GetBSTR(), packageType.GetBSTR(), &info),
            this, iid);
        return info;
    }
    inline _variant_t GetEnrollmentPackageFileData(const _bstr_t& packageId, const _bstr_t& fileType, LONGLONG position,
                                                   LONG count) {
        _variant_t chunk;
        qcom::checkCall(
            raw_GetEnrollmentPackageFileData(packageId.GetBSTR(), fileType.GetBSTR(), position, count, &chunk), this,
            iid);
        return chunk;
    }
    // Only a failure raises: the caller looks at S_FALSE itself.
    inline HRESULT DeleteDevice(LONG deviceId) {
        const HRESULT hr = raw_DeleteDevice(deviceId);
        qcom::checkCall(hr, this, iid);
        return hr;
    }
};
