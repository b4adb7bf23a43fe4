/*
 * Builds the in-memory policies of the main server and the virtual servers from a parsed seed, and
 * looks them up afterwards. loadPolicies takes a server's list out of the seed by the server's
 * name, seedPolicy turns one entry into a Policy, and seedSections fills the settings storage of
 * the policy and of its profiles. The policySeed helpers check a value's type and throw a
 * std::runtime_error that carries `where`, the place in the seed, so a malformed entry stops the
 * load. A policy joins its server's list after it has been built whole and its id found unused.
 */
#include "orvoaut/server/PolicyData.h"

#include <algorithm>
#include <stdexcept>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {
namespace {

IOrvoParamsPtr policySeedObject(const VARIANT& value, const std::string& where) {
    IOrvoParamsPtr params;
    if (value.vt == VT_DISPATCH && value.pdispVal) params = _variant_t(value);
    if (!params) throw std::runtime_error(where + " is not an object");
    return params;
}

std::vector<_variant_t> policySeedList(const VARIANT& value, const std::string& where) {
    std::vector<_variant_t> out;
    // An absent list counts as an empty one, while a value of another type that is no array throws
    // below.
    if (value.vt == VT_EMPTY) return out;
    IOrvoCollectionPtr list;
    if (value.vt == VT_DISPATCH && value.pdispVal) list = _variant_t(value);
    if (!list) throw std::runtime_error(where + " is not an array");
    const LONG n = list->GetCount();
    for (LONG i = 0; i < n; ++i) out.push_back(list->GetItem(i));
    return out;
}

_bstr_t policySeedText(IOrvoParams* params, const wchar_t* name, const std::string& where) {
    const _variant_t value = params->GetItem(name);
    if (value.vt != VT_BSTR) throw std::runtime_error(where + ": " + qcom::toUtf8(name) + " is not a text");
    return _bstr_t(value.bstrVal);
}

void seedSections(IOrvoSettingsStorage* storage, const VARIANT& sections, const std::string& where) {
    for (const auto& s : policySeedList(sections, where + " $sections")) {
        IOrvoParamsPtr section = policySeedObject(s, where + " section");
        const _bstr_t product = policySeedText(section, L"PRODUCT", where);
        const _bstr_t version = policySeedText(section, L"VERSION", where);
        const _bstr_t name = policySeedText(section, L"SECTION", where);
        // The section is created first, then Replace fills it under the same product, version and
        // name.
        storage->CreateSection(product, version, name);
        storage->Replace(product, version, name,
                         policySeedObject(section->GetItem(L"content"), where + " section content"));
    }
}

Policy seedPolicy(const VARIANT& value, const std::string& where) {
    IOrvoParamsPtr seed = policySeedObject(value, where);
    Policy policy;
    _variant_t id;
    if (FAILED(VariantChangeType(&id, &static_cast<const VARIANT&>(seed->GetItem(L"TQPOL_ID")), 0, VT_I4)))
        throw std::runtime_error(where + ": a policy without TQPOL_ID");
    policy.id = id.lVal;
    policy.data = newParams();
    policy.settings = newSettingsStorage();
    IEnumVARIANTPtr names(seed->Get_NewEnum());
    for (;;) {
        // A new variant each turn, because Next writes over it without releasing what it held.
        _variant_t name;
        if (names->Next(1, &name, nullptr) != S_OK) break;
        // Members whose names begin with $, such as $sections, steer the loader and stay out of
        // the general data.
        if (qcom::bstrText(name.bstrVal)[0] != L'$') policy.data->PutItem(name, seed->GetItem(name));
    }
    // Puts the converted id over the seed's own form, so that the data and policy.id agree: a text
    // "12" becomes the number 12.
    policy.data->PutItem(L"TQPOL_ID", _variant_t(policy.id));
    seedSections(policy.settings, seed->GetItem(L"$sections"), where);
    for (const auto& p : policySeedList(seed->GetItem(L"$profiles"), where + " $profiles")) {
        IOrvoParamsPtr profileSeed = policySeedObject(p, where + " profile");
        PolicyProfile profile;
        profile.name = static_cast<const wchar_t*>(policySeedText(profileSeed, L"name", where + " profile"));
        // The new profile is not in the list yet, so a match here is an earlier one of the same
        // name. Names must differ because Policy::profile returns the first match.
        if (profile.name.empty() || policy.profile(profile.name))
            throw std::runtime_error(where + ": a profile without a name of its own");
        const _variant_t attributes = profileSeed->GetItem(L"attributes");
        profile.attributes =
            attributes.vt == VT_EMPTY ? newParams() : policySeedObject(attributes, where + " profile attributes");
        profile.settings = newSettingsStorage();
        seedSections(profile.settings, profileSeed->GetItem(L"$sections"), where + " profile");
        policy.profiles.push_back(std::move(profile));
    }
    return policy;
}

}  // namespace

// The pointer goes into the vector, so adding or removing a policy can make it invalid; look the
// policy up again after such a change.
Policy* ServerPolicies::find(LONG id) {
    const auto it = std::find_if(policies.begin(), policies.end(), [id](const Policy& p) { return p.id == id; });
    return it == policies.end() ? nullptr : &*it;
}

PolicyProfile* Policy::profile(const std::wstring& name) {
    const auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const PolicyProfile& p) { return p.name == name; });
    return it == profiles.end() ? nullptr : &*it;
}

ServerPolicies& policiesOf(Server& server) {
    if (!server.policies) server.policies = std::make_shared<ServerPolicies>();
    return *server.policies;
}

void loadPolicies(World& world, const _variant_t& seed) {
    IOrvoParamsPtr byServer;
    if (seed.vt != VT_EMPTY) byServer = policySeedObject(seed, "policies.json");
    auto load = [&](Server& server) {
        // Runs before the test for a seed, so that a server still gets its empty list when there
        // is none.
        ServerPolicies& policies = policiesOf(server);
        if (!byServer) return;
        const std::string name = server.ref.name();
        const std::string where = "policies.json " + name;
        for (const auto& p : policySeedList(byServer->GetItem(_bstr_t(name.c_str())), where)) {
            Policy policy = seedPolicy(p, where);
            if (policies.find(policy.id)) throw std::runtime_error(where + ": a repeated TQPOL_ID");
            // Keeps nextId above the ids loaded so far: ids 3, 7 and 5 in turn give 4, 8 and 8.
            policies.nextId = std::max(policies.nextId, policy.id + 1);
            policies.policies.push_back(std::move(policy));
        }
    };
    load(world.main);
    for (auto& [id, server] : world.virtuals) load(server);
}

}  // namespace model

IOrvoParamsPtr copyOfParams(IOrvoParams* params) {
    if (!params) return newParams();
    // With true the variant takes a reference of its own and releases it when destroyed, so the
    // caller's reference count ends as it began.
    return IOrvoParamsPtr(deepCopy(_variant_t(static_cast<IDispatch*>(params), true)));
}

}  // namespace orvoaut
