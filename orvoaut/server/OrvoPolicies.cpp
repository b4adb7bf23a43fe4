/*
 * Carries out the policy calls of a server in two classes: one lists, changes and deletes
 * policies, the other adds them and hands out their settings. Both work on the server's own data
 * inside withServer or withPolicy, so objects bound to the same server see each other's changes.
 * Items are returned as copies, and a change builds a new container that then replaces
 * policy.data; settings are handed out as the policy's own object. The callbacks return nothing,
 * so an error found inside one leaves by raise, while argument errors return through fail.
 */
#include <algorithm>

#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/FilterLanguage.h"
#include "orvoaut/server/PolicyData.h"
#include "orvoaut/server/PolicyObject.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"
#include "orvoaut/server/WorkData.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

// The type is given because a _variant_t made from a double alone would be VT_R8, not a date.
_variant_t serverNow() { return _variant_t(oleDateOfEpoch(model::clockSeconds()), VT_DATE); }

// Being noreturn, it lets a caller use its search result right after the check, as DeletePolicy
// does with its iterator.
[[noreturn]] void policyNotFound(LONG id) {
    raise(ORVO_E_POLICY_NOT_FOUND, L"The server has no policy " + std::to_wstring(id) + L".");
}

class OrvoPolicies : public PolicyObject<IOrvoPolicies> {
public:
    OrvoPolicies() : PolicyObject("orvoaut.OrvoPolicies") {}

    HRESULT raw_GetPolicies(LONG groupId, IOrvoCollection** policies) override {
        return call(
            "GetPolicies", [&] { return "group=" + std::to_string(groupId); },
            [&] {
                if (!policies) return fail(E_POINTER, L"GetPolicies: no place for the result.");
                *policies = nullptr;
                IOrvoCollectionPtr out = newCollection();
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    // Tells an unknown group, which is an error, from a known one without
                    // policies, which gives an empty collection.
                    const bool known = std::any_of(server.groups.begin(), server.groups.end(),
                                                   [&](const model::Group& g) { return g.id == groupId; });
                    if (!known)
                        raise(ORVO_E_GROUP_NOT_FOUND, L"The server has no group " + std::to_wstring(groupId) + L".");
                    // The matches are gathered first because the collection is sized before it is
                    // filled.
                    std::vector<IOrvoParamsPtr> listed;
                    // The cast lets _variant_t convert the item, so a group id stored as the text
                    // "12" still matches group 12.
                    for (const model::Policy& p : model::policiesOf(server).policies)
                        if (static_cast<LONG>(p.data->GetItem(L"TQPOL_GROUP_ID")) == groupId)
                            listed.push_back(copyOfParams(p.data));
                    out->SetSize(static_cast<LONG>(listed.size()));
                    for (size_t i = 0; i < listed.size(); ++i)
                        out->SetAt(static_cast<LONG>(i), _variant_t(static_cast<IDispatch*>(listed[i])));
                });
                *policies = out.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetPolicyData(LONG policyId, IOrvoParams** data) override {
        return call(
            "GetPolicyData", [&] { return idArgument(policyId); },
            [&] {
                if (!data) return fail(E_POINTER, L"GetPolicyData: no place for the result.");
                *data = nullptr;
                // The caller gets a copy and can change it without touching the policy;
                // UpdatePolicy is the way to write items back.
                withPolicy(policyId,
                           [&](model::Server&, model::Policy& policy) { *data = copyOfParams(policy.data).Detach(); });
                return S_OK;
            });
    }

    HRESULT raw_UpdatePolicy(LONG policyId, IOrvoParams* data) override {
        return call(
            "UpdatePolicy", [&] { return idArgument(policyId); },
            [&] {
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    // Built apart and swapped in, so that a failure leaves the policy as it was.
                    IOrvoParamsPtr merged = copyOfParams(policy.data);
                    if (data) {
                        // Names and values are read from a private copy, so the caller's container
                        // is walked only once, by copyOfParams. A null data skips the merge, and
                        // the call then renews TQPOL_MODIFIED alone.
                        IOrvoParamsPtr source = copyOfParams(data);
                        IEnumVARIANTPtr names(source->Get_NewEnum());
                        for (;;) {
                            // A fresh variant each round, because Next overwrites its target
                            // without freeing what it held.
                            _variant_t name;
                            if (names->Next(1, &name, nullptr) != S_OK) break;
                            // The id item must keep agreeing with policy.id, by which policies are
                            // found. Data with TQPOL_ID 9 and a new TQPOL_DN, applied to policy 4,
                            // changes the name and leaves the id 4. Items that data does not
                            // mention keep their values.
                            if (qcom::bstrText(name.bstrVal) != L"TQPOL_ID")
                                merged->PutItem(name, source->GetItem(name));
                        }
                    }
                    // Written after the merge so that it replaces a TQPOL_MODIFIED the caller
                    // sent, for instance one that came from GetPolicyData.
                    merged->PutItem(L"TQPOL_MODIFIED", serverNow());
                    policy.data = merged;
                });
                return S_OK;
            });
    }

    HRESULT raw_DeletePolicy(LONG policyId) override {
        return call(
            "DeletePolicy", [&] { return idArgument(policyId); },
            [&] {
                // Goes through withServer, since erasing needs the list and the position in it,
                // not just the policy.
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    auto& policies = model::policiesOf(server).policies;
                    const auto it = std::find_if(policies.begin(), policies.end(),
                                                 [&](const model::Policy& p) { return p.id == policyId; });
                    if (it == policies.end()) policyNotFound(policyId);
                    policies.erase(it);
                });
                return S_OK;
            });
    }

    HRESULT raw_SetPolicyActive(LONG policyId, LONG active, VARIANT_BOOL* set) override {
        return call(
            "SetPolicyActive", [&] { return idArgument(policyId) + " active=" + std::to_string(active); },
            [&] {
                if (!set) return fail(E_POINTER, L"SetPolicyActive: no place for the result.");
                // Checked before the policy is looked up, so a flag of 2 gives E_INVALIDARG even
                // for an unknown id.
                if (active != 0 && active != 1) return fail(E_INVALIDARG, L"SetPolicyActive: the flag is 0 or 1.");
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    setItems(policy, {{L"TQPOL_ACTIVE", _variant_t(active == 1)}});
                });
                *set = VARIANT_TRUE;
                return S_OK;
            });
    }

    HRESULT raw_SetPolicyStatus2(LONG policyId, VARIANT_BOOL* set) override {
        return call(
            "SetPolicyStatus2", [&] { return idArgument(policyId); },
            [&] {
                if (!set) return fail(E_POINTER, L"SetPolicyStatus2: no place for the result.");
                // Takes no flag: the call stands for one fixed state, inactive and roaming. Both
                // items go into one setItems call, so the policy never holds just one of the two
                // changes.
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    setItems(policy, {{L"TQPOL_ACTIVE", _variant_t(false)}, {L"TQPOL_ROAMING", _variant_t(true)}});
                });
                *set = VARIANT_TRUE;
                return S_OK;
            });
    }

private:
    // Applies the items to a copy, stamps the time and swaps the copy in last. If a PutItem
    // throws, policy.data still points to the old, complete container.
    static void setItems(model::Policy& policy, std::initializer_list<std::pair<const wchar_t*, _variant_t>> items) {
        IOrvoParamsPtr changed = copyOfParams(policy.data);
        for (const auto& [name, value] : items) changed->PutItem(name, value);
        changed->PutItem(L"TQPOL_MODIFIED", serverNow());
        policy.data = changed;
    }
};

class OrvoPolicies2 : public PolicyObject<IOrvoPolicies2> {
public:
    OrvoPolicies2() : PolicyObject("orvoaut.OrvoPolicies2") {}

    HRESULT raw_AddPolicy(IOrvoParams* policy, LONG* policyId) override {
        return call(
            "AddPolicy", [] { return std::string(); },
            [&] {
                if (!policyId) return fail(E_POINTER, L"AddPolicy: no place for the id.");
                if (!policy) return fail(E_INVALIDARG, L"AddPolicy: no policy.");
                // Checks and stored values both come from this copy, so they cannot differ if the
                // caller's container changes meanwhile.
                IOrvoParamsPtr given = copyOfParams(policy);
                const _variant_t name = given->GetItem(L"TQPOL_DN");
                const _variant_t product = given->GetItem(L"TQPOL_PRODUCT");
                const _variant_t version = given->GetItem(L"TQPOL_VERSION");
                const _variant_t group = given->GetItem(L"TQPOL_GROUP_ID");
                const _variant_t active = given->GetItem(L"TQPOL_ACTIVE");
                // GetItem gives VT_EMPTY for a missing item, so these tests catch absence too. The
                // three texts must be BSTRs; the group may have another type, as it is converted
                // next. TQPOL_ACTIVE need only be present, as its value is not used below.
                if (name.vt != VT_BSTR || product.vt != VT_BSTR || version.vt != VT_BSTR || group.vt == VT_EMPTY ||
                    active.vt == VT_EMPTY)
                    return fail(E_INVALIDARG,
                                L"AddPolicy: TQPOL_DN, TQPOL_PRODUCT, TQPOL_VERSION, TQPOL_GROUP_ID "
                                L"and TQPOL_ACTIVE are required.");
                _variant_t groupId;
                // A group sent as the text "12" becomes the LONG 12, while "abc" is refused. The
                // converted value is what gets compared and stored.
                if (FAILED(VariantChangeType(&groupId, &group, 0, VT_I4)))
                    return fail(E_INVALIDARG, L"AddPolicy: TQPOL_GROUP_ID is not a number.");
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const bool known = std::any_of(server.groups.begin(), server.groups.end(),
                                                   [&](const model::Group& g) { return g.id == groupId.lVal; });
                    if (!known)
                        raise(ORVO_E_GROUP_NOT_FOUND,
                              L"The server has no group " + std::to_wstring(groupId.lVal) + L".");
                    model::ServerPolicies& policies = model::policiesOf(server);
                    model::Policy added;
                    // DeletePolicy does not turn the counter back: if policy 5 is added and then
                    // deleted, the next one added gets 6.
                    added.id = policies.nextId++;
                    added.data = newParams();
                    // Read once, so that a new policy has equal creation and modification times.
                    const _variant_t now = serverNow();
                    added.data->PutItem(L"TQPOL_ID", _variant_t(added.id));
                    added.data->PutItem(L"TQPOL_DN", name);
                    added.data->PutItem(L"TQPOL_PRODUCT", product);
                    added.data->PutItem(L"TQPOL_VERSION", version);
                    added.data->PutItem(L"TQPOL_CREATED", now);
                    added.data->PutItem(L"TQPOL_MODIFIED", now);
                    added.data->PutItem(L"TQPOL_GROUP_ID", _variant_t(groupId.lVal));
                    // A new policy starts inactive whatever the caller sent; SetPolicyActive turns
                    // it on. The items from here on are fixed starting values, and other items in
                    // the given container are ignored.
                    added.data->PutItem(L"TQPOL_ACTIVE", _variant_t(false));
                    added.data->PutItem(L"TQPOL_ROAMING", _variant_t(false));
                    added.data->PutItem(L"TQPOL_ACCEPT_PARENT", _variant_t(true));
                    added.data->PutItem(L"TQPOL_FORCE_DISTRIB2CHILDREN", _variant_t(false));
                    added.data->PutItem(L"TQPOL_FORCED", _variant_t(false));
                    added.settings = newSettingsStorage();
                    *policyId = added.id;
                    // Added to the list last, once its items and settings are complete, so a
                    // failure while building it leaves no half-made policy behind.
                    policies.policies.push_back(std::move(added));
                });
                return S_OK;
            });
    }

    HRESULT raw_GetPolicySettings(LONG policyId, IOrvoSettingsStorage** settings) override {
        return call(
            "GetPolicySettings", [&] { return idArgument(policyId); },
            [&] {
                if (!settings) return fail(E_POINTER, L"GetPolicySettings: no place for the result.");
                *settings = nullptr;
                // Not a copy, unlike GetPolicyData: the temporary pointer takes a reference to the
                // policy's own storage and Detach passes it to the caller, who must release it.
                // The storage therefore outlives a DeletePolicy while the caller holds it.
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    *settings = IOrvoSettingsStoragePtr(policy.settings).Detach();
                });
                return S_OK;
            });
    }
};

}  // namespace

// Each call makes a new object. The policies live in the server's data, so releasing one of these
// objects loses none of them.
IUnknownPtr newPolicies() { return IUnknownPtr(qcom::makeObject<OrvoPolicies>()); }
IUnknownPtr newPolicies2() { return IUnknownPtr(qcom::makeObject<OrvoPolicies2>()); }

}  // namespace orvoaut
