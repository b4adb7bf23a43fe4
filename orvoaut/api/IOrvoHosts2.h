#pragma once
// IOrvoHosts2 ("orvoaut.OrvoHosts2"): the hosts of IOrvoHosts, with their settings storages.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoHosts.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"

struct IOrvoHosts2;
QCOM_SMARTPTR_TYPEDEF(IOrvoHosts2);

struct IOrvoHosts2 : IOrvoHosts {
    using Base = IOrvoHosts;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x37, 0x03}};

    // The settings storage `storageName` (only "SS_SETTINGS" exists) of the host named (case-insensitive)
    // `hostName`: the same storage on every call, so that changes stay. DISP_E_BADINDEX when the server
    // has no such host, E_INVALIDARG for another storage name.
    virtual HRESULT raw_GetHostSettings(BSTR hostName, BSTR storageName, IOrvoSettingsStorage** storage) = 0;

    inline IOrvoSettingsStoragePtr GetHostSettings(const _bstr_t& hostName, const _bstr_t& storageName) {
        IOrvoSettingsStoragePtr storage;
        qcom::checkCall(raw_GetHostSettings(hostName.GetBSTR(), storageName.GetBSTR(), &storage), this, iid);
        return storage;
    }
};
