#pragma once
// IOrvoPolicies ("orvoaut.OrvoPolicies") and IOrvoPolicies2 ("orvoaut.OrvoPolicies2"): the policies of the
// bound server, their general data and their settings storages. raw_* return the HRESULT; the wrappers
// throw _com_error. One thread at a time.
//
// A policy's general data is a container of TQPOL_ID, TQPOL_DN, TQPOL_PRODUCT, TQPOL_VERSION,
// TQPOL_CREATED, TQPOL_MODIFIED (VT_DATE), TQPOL_GROUP_ID, TQPOL_ACTIVE, TQPOL_ROAMING,
// TQPOL_ACCEPT_PARENT, TQPOL_FORCE_DISTRIB2CHILDREN and TQPOL_FORCED. A policy id the server does not
// hold gives ORVO_E_POLICY_NOT_FOUND, a group id ORVO_E_GROUP_NOT_FOUND.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoServerObject.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"

constexpr HRESULT ORVO_E_POLICY_NOT_FOUND = static_cast<HRESULT>(0x80040F20u);
constexpr HRESULT ORVO_E_GROUP_NOT_FOUND = static_cast<HRESULT>(0x80040F21u);

struct IOrvoPolicies;
QCOM_SMARTPTR_TYPEDEF(IOrvoPolicies);
struct IOrvoPolicies2;
QCOM_SMARTPTR_TYPEDEF(IOrvoPolicies2);

struct IOrvoPolicies : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x20}};

    // A new collection of copies of the general data of the group's policies, in creation order.
    virtual HRESULT raw_GetPolicies(LONG groupId, IOrvoCollection** policies) = 0;
    // A copy of the policy's general data.
    virtual HRESULT raw_GetPolicyData(LONG policyId, IOrvoParams** data) = 0;
    // Puts every item of `data` but TQPOL_ID into the general data (null changes nothing) and sets
    // TQPOL_MODIFIED to the server's clock.
    virtual HRESULT raw_UpdatePolicy(LONG policyId, IOrvoParams* data) = 0;
    virtual HRESULT raw_DeletePolicy(LONG policyId) = 0;
    // Makes the policy active (flag 1) or inactive (0); *set VARIANT_TRUE. E_INVALIDARG for another flag.
    virtual HRESULT raw_SetPolicyActive(LONG policyId, LONG active, VARIANT_BOOL* set) = 0;
    // The third status: the policy becomes the roaming one (TQPOL_ROAMING true, TQPOL_ACTIVE false).
    virtual HRESULT raw_SetPolicyStatus2(LONG policyId, VARIANT_BOOL* set) = 0;

    inline IOrvoCollectionPtr GetPolicies(LONG groupId) {
        IOrvoCollectionPtr out;
        qcom::checkCall(raw_GetPolicies(groupId, &out), this, iid);
        return out;
    }
    inline IOrvoParamsPtr GetPolicyData(LONG policyId) {
        IOrvoParamsPtr out;
        qcom::checkCall(raw_GetPolicyData(policyId, &out), this, iid);
        return out;
    }
    inline void UpdatePolicy(LONG policyId, IOrvoParams* data) {
        qcom::checkCall(raw_UpdatePolicy(policyId, data), this, iid);
    }
    inline void DeletePolicy(LONG policyId) { qcom::checkCall(raw_DeletePolicy(policyId), this, iid); }
    inline VARIANT_BOOL SetPolicyActive(LONG policyId, LONG active) {
        VARIANT_BOOL set = VARIANT_FALSE;
        qcom::checkCall(raw_SetPolicyActive(policyId, active, &set), this, iid);
        return set;
    }
    inline VARIANT_BOOL SetPolicyStatus2(LONG policyId) {
        VARIANT_BOOL set = VARIANT_FALSE;
        qcom::checkCall(raw_SetPolicyStatus2(policyId, &set), this, iid);
        return set;
    }
};

struct IOrvoPolicies2 : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x21}};

    // Adds an inactive policy from TQPOL_DN, TQPOL_PRODUCT, TQPOL_VERSION (texts), TQPOL_GROUP_ID and
    // TQPOL_ACTIVE, all required (E_INVALIDARG otherwise), in a group the server holds; created and
    // modified at the server's clock, with an empty settings storage. *policyId is a new id.
    virtual HRESULT raw_AddPolicy(IOrvoParams* policy, LONG* policyId) = 0;
    // The policy's own settings storage: the same storage on every call, kept until the policy goes.
    virtual HRESULT raw_GetPolicySettings(LONG policyId, IOrvoSettingsStorage** settings) = 0;

    inline LONG AddPolicy(IOrvoParams* policy) {
        LONG id = -1;
        qcom::checkCall(raw_AddPolicy(policy, &id), this, iid);
        return id;
    }
    inline IOrvoSettingsStoragePtr GetPolicySettings(LONG policyId) {
        IOrvoSettingsStoragePtr out;
        qcom::checkCall(raw_GetPolicySettings(policyId, &out), this, iid);
        return out;
    }
};
