#pragma once
// IOrvoPolicyProfiles ("orvoaut.OrvoPolicyProfiles"): the profiles of the bound server's policies. A
// policy keeps its profiles in priority order (first: highest); each has attributes (a container) and a
// settings storage of its own. Names compare exactly. raw_* return the HRESULT; the wrappers throw
// _com_error. One thread at a time.
//
// An unknown policy gives ORVO_E_POLICY_NOT_FOUND (IOrvoPolicies.h), an unknown profile
// ORVO_E_PROFILE_NOT_FOUND, a name already taken ORVO_E_PROFILE_EXISTS.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/api/IOrvoServerObject.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"

constexpr HRESULT ORVO_E_PROFILE_NOT_FOUND = static_cast<HRESULT>(0x80040F22u);
constexpr HRESULT ORVO_E_PROFILE_EXISTS = static_cast<HRESULT>(0x80040F23u);

struct IOrvoPolicyProfiles;
QCOM_SMARTPTR_TYPEDEF(IOrvoPolicyProfiles);

struct IOrvoPolicyProfiles : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x22}};

    // A new container {profile name: a copy of its attributes, ...} in priority order.
    virtual HRESULT raw_EnumProfiles(LONG policyId, IOrvoParams** profiles) = 0;
    // A copy of the profile's attributes.
    virtual HRESULT raw_GetProfile(LONG policyId, BSTR name, IOrvoParams** attributes) = 0;
    // Adds the profile last in priority with a copy of the attributes (null: none) and an empty settings
    // storage, which it returns. E_INVALIDARG for an empty name.
    virtual HRESULT raw_AddProfile(LONG policyId, BSTR name, IOrvoParams* attributes,
                                   IOrvoSettingsStorage** settings) = 0;
    // Puts every item of `attributes` into the profile's attributes; null changes nothing.
    virtual HRESULT raw_UpdateProfile(LONG policyId, BSTR name, IOrvoParams* attributes) = 0;
    // The new name must be free (or the old one); E_INVALIDARG when it is empty. The priority stays.
    virtual HRESULT raw_RenameProfile(LONG policyId, BSTR oldName, BSTR newName) = 0;
    virtual HRESULT raw_DeleteProfile(LONG policyId, BSTR name) = 0;
    // The profile's own storage: the same on every call, kept until the profile goes.
    virtual HRESULT raw_GetProfileSettings(LONG policyId, BSTR name, IOrvoSettingsStorage** settings) = 0;
    // A new collection of the profile names (texts) in priority order.
    virtual HRESULT raw_GetPriorities(LONG policyId, IOrvoCollection** names) = 0;
    // The new order: a permutation of the profile names (texts), else E_INVALIDARG and nothing changes.
    // A null collection is an empty one.
    virtual HRESULT raw_PutPriorities(LONG policyId, IOrvoCollection* names) = 0;

    inline IOrvoParamsPtr EnumProfiles(LONG policyId) {
        IOrvoParamsPtr out;
        qcom::checkCall(raw_EnumProfiles(policyId, &out), this, iid);
        return out;
    }
    inline IOrvoParamsPtr GetProfile(LONG policyId, const _bstr_t& name) {
        IOrvoParamsPtr out;
        qcom::checkCall(raw_GetProfile(policyId, name.GetBSTR(), &out), this, iid);
        return out;
    }
    inline IOrvoSettingsStoragePtr AddProfile(LONG policyId, const _bstr_t& name, IOrvoParams* attributes) {
        IOrvoSettingsStoragePtr out;
        qcom::checkCall(raw_AddProfile(policyId, name.GetBSTR(), attributes, &out), this, iid);
        return out;
    }
    inline void UpdateProfile(LONG policyId, const _bstr_t& name, IOrvoParams* attributes) {
        qcom::checkCall(raw_UpdateProfile(policyId, name.GetBSTR(), attributes), this, iid);
    }
    inline void RenameProfile(LONG policyId, const _bstr_t& oldName, const _bstr_t& newName) {
        qcom::checkCall(raw_RenameProfile(policyId, oldName.GetBSTR(), newName.GetBSTR()), this, iid);
    }
    inline void DeleteProfile(LONG policyId, const _bstr_t& name) {
        qcom::checkCall(raw_DeleteProfile(policyId, name.GetBSTR()), this, iid);
    }
    inline IOrvoSettingsStoragePtr GetProfileSettings(LONG policyId, const _bstr_t& name) {
        IOrvoSettingsStoragePtr out;
        qcom::checkCall(raw_GetProfileSettings(policyId, name.GetBSTR(), &out), this, iid);
        return out;
    }
    inline IOrvoCollectionPtr GetPriorities(LONG policyId) {
        IOrvoCollectionPtr out;
        qcom::checkCall(raw_GetPriorities(policyId, &out), this, iid);
        return out;
    }
};
