/*
 * Manages the named profiles of a policy, kept in one vector whose order is what GetPriorities
 * reports and PutPriorities changes. Each method passes call one function that describes the
 * arguments and one that does the work; the work reaches the data through withPolicy, or through
 * withProfile when it needs one existing profile. Errors found before that step return through
 * fail, while errors inside a callback leave through raise, because the callback has no HRESULT to
 * return. Attributes go out as copies, but settings storages go out as the very object the profile
 * holds.
 */
#include <algorithm>
#include <set>

#include "orvoaut/api/IOrvoPolicyProfiles.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/PolicyObject.h"
#include "orvoaut/server/ServerClasses.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

// A null BSTR counts as an empty string, as is usual in COM, so later checks only have to test for
// empty.
std::wstring profileName(BSTR name) { return name ? qcom::bstrText(name) : std::wstring(); }

class OrvoPolicyProfiles : public PolicyObject<IOrvoPolicyProfiles> {
public:
    OrvoPolicyProfiles() : PolicyObject("orvoaut.OrvoPolicyProfiles") {}

    HRESULT raw_EnumProfiles(LONG policyId, IOrvoParams** profiles) override {
        return call(
            "EnumProfiles", [&] { return idArgument(policyId); },
            [&] {
                if (!profiles) return fail(E_POINTER, L"EnumProfiles: no place for the result.");
                *profiles = nullptr;
                IOrvoParamsPtr out = newParams();
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    // _variant_t takes its own reference to the copy, so the temporary smart
                    // pointer can drop its reference at the end of the statement.
                    for (const auto& p : policy.profiles)
                        out->PutItem(p.name, _variant_t(static_cast<IDispatch*>(copyOfParams(p.attributes))));
                });
                *profiles = out.Detach();
                return S_OK;
            });
    }

    // Hands out a copy, so changing the returned container does not change the profile;
    // UpdateProfile is the way to do that.
    HRESULT raw_GetProfile(LONG policyId, BSTR name, IOrvoParams** attributes) override {
        return call(
            "GetProfile", [&] { return profileArguments(policyId, name); },
            [&] {
                if (!attributes) return fail(E_POINTER, L"GetProfile: no place for the result.");
                *attributes = nullptr;
                // An unknown name raises inside withProfile, and the caller is then left with the
                // null set above.
                withProfile(policyId, name, [&](model::Policy&, model::PolicyProfile& profile) {
                    *attributes = copyOfParams(profile.attributes).Detach();
                });
                return S_OK;
            });
    }

    // Appends the profile, so a new one comes last in GetPriorities until PutPriorities moves it.
    HRESULT raw_AddProfile(LONG policyId, BSTR name, IOrvoParams* attributes,
                           IOrvoSettingsStorage** settings) override {
        return call(
            "AddProfile", [&] { return profileArguments(policyId, name); },
            [&] {
                if (!settings) return fail(E_POINTER, L"AddProfile: no place for the result.");
                *settings = nullptr;
                const std::wstring wanted = profileName(name);
                if (wanted.empty()) return fail(E_INVALIDARG, L"AddProfile: a profile needs a name.");
                // Built before the policy is entered, so an error while copying leaves the policy
                // untouched.
                model::PolicyProfile added{wanted, copyOfParams(attributes), newSettingsStorage()};
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    // The duplicate test and the push_back share one callback, so no other change
                    // under the world's lock can come between them. The settings pointer has to be
                    // taken before std::move, which may empty added.settings. The caller gets its
                    // own reference to the same storage that the profile keeps.
                    if (policy.profile(wanted)) taken(wanted);
                    *settings = IOrvoSettingsStoragePtr(added.settings).Detach();
                    policy.profiles.push_back(std::move(added));
                });
                return S_OK;
            });
    }

    // Merges the given attributes over the existing ones: {a=1, b=2} updated with {b=3, c=4}
    // becomes {a=1, b=3, c=4}. Items that are not given stay, so this call cannot remove one. With
    // null attributes nothing changes, yet an unknown profile name is still reported, because the
    // lookup runs first.
    HRESULT raw_UpdateProfile(LONG policyId, BSTR name, IOrvoParams* attributes) override {
        return call(
            "UpdateProfile", [&] { return profileArguments(policyId, name); },
            [&] {
                IOrvoParamsPtr given = attributes ? copyOfParams(attributes) : nullptr;
                withProfile(policyId, name, [&](model::Policy&, model::PolicyProfile& profile) {
                    if (!given) return;
                    // Built apart and swapped in, so that a failure leaves the profile as it was.
                    IOrvoParamsPtr merged = copyOfParams(profile.attributes);
                    IEnumVARIANTPtr names(given->Get_NewEnum());
                    // The enumerator yields item names, which serve as keys into given. The
                    // variant is declared inside the loop so that Next gets an empty one each
                    // round and the previous name is freed. Any result other than S_OK ends the
                    // loop.
                    for (;;) {
                        _variant_t item;
                        if (names->Next(1, &item, nullptr) != S_OK) break;
                        merged->PutItem(item, given->GetItem(item));
                    }
                    profile.attributes = merged;
                });
                return S_OK;
            });
    }

    // Changes only the name; the profile keeps its place in the order, its attributes and its
    // settings.
    HRESULT raw_RenameProfile(LONG policyId, BSTR oldName, BSTR newName) override {
        return call(
            "RenameProfile",
            [&] { return profileArguments(policyId, oldName) + " new=" + qcom::toUtf8(profileName(newName)); },
            [&] {
                const std::wstring wanted = profileName(newName);
                if (wanted.empty()) return fail(E_INVALIDARG, L"RenameProfile: a profile needs a name.");
                withProfile(policyId, oldName, [&](model::Policy& policy, model::PolicyProfile& profile) {
                    const model::PolicyProfile* other = policy.profile(wanted);
                    // Finding the profile itself is no conflict, so renaming a profile to the name
                    // it already has succeeds.
                    if (other && other != &profile) taken(wanted);
                    profile.name = wanted;
                });
                return S_OK;
            });
    }

    HRESULT raw_DeleteProfile(LONG policyId, BSTR name) override {
        return call(
            "DeleteProfile", [&] { return profileArguments(policyId, name); },
            [&] {
                withProfile(policyId, name, [&](model::Policy& policy, model::PolicyProfile& profile) {
                    // The address difference gives the index: for the third of four profiles it is
                    // 2, and erasing there moves the fourth to index 2. The others keep their
                    // relative order. The profile reference must not be used after the erase.
                    policy.profiles.erase(policy.profiles.begin() + (&profile - policy.profiles.data()));
                });
                return S_OK;
            });
    }

    // Unlike GetProfile this returns the live object with an added reference, so what the caller
    // writes to the storage is seen by the profile.
    HRESULT raw_GetProfileSettings(LONG policyId, BSTR name, IOrvoSettingsStorage** settings) override {
        return call(
            "GetProfileSettings", [&] { return profileArguments(policyId, name); },
            [&] {
                if (!settings) return fail(E_POINTER, L"GetProfileSettings: no place for the result.");
                *settings = nullptr;
                withProfile(policyId, name, [&](model::Policy&, model::PolicyProfile& profile) {
                    *settings = IOrvoSettingsStoragePtr(profile.settings).Detach();
                });
                return S_OK;
            });
    }

    HRESULT raw_GetPriorities(LONG policyId, IOrvoCollection** names) override {
        return call(
            "GetPriorities", [&] { return idArgument(policyId); },
            [&] {
                if (!names) return fail(E_POINTER, L"GetPriorities: no place for the result.");
                *names = nullptr;
                IOrvoCollectionPtr out = newCollection();
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    out->SetSize(static_cast<LONG>(policy.profiles.size()));
                    for (size_t i = 0; i < policy.profiles.size(); ++i)
                        out->SetAt(static_cast<LONG>(i), _variant_t(policy.profiles[i].name));
                });
                *names = out.Detach();
                return S_OK;
            });
    }

    // Accepts only a full reordering. For profiles A, B, C the order C, A, B passes; A, A, B fails
    // because the set holds 2 names, not 3; A, B, D fails because C is not in it.
    HRESULT raw_PutPriorities(LONG policyId, IOrvoCollection* names) override {
        return call(
            "PutPriorities", [&] { return idArgument(policyId); },
            [&] {
                const std::vector<std::wstring> order = namesOf(names);
                withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
                    const std::set<std::wstring> given(order.begin(), order.end());
                    bool permutation = given.size() == order.size() && order.size() == policy.profiles.size();
                    for (const auto& p : policy.profiles) permutation = permutation && given.count(p.name) == 1;
                    if (!permutation)
                        raise(E_INVALIDARG, L"PutPriorities: the order must name every profile of the policy once.");
                    std::vector<model::PolicyProfile> reordered;
                    // The permutation test is what allows dereferencing the lookup unchecked. It
                    // also rules out repeated names, which would fetch an entry that has already
                    // been moved from.
                    for (const auto& name : order) reordered.push_back(std::move(*policy.profile(name)));
                    policy.profiles = std::move(reordered);
                });
                return S_OK;
            });
    }

private:
    // Runs f(policy, profile) under the world's lock; ORVO_E_PROFILE_NOT_FOUND for an unknown name.
    template <class F>
    void withProfile(LONG policyId, BSTR name, F&& f) {
        // The references given to f point into the policy's own vector, so they are valid only
        // inside the callback and only until f adds or removes profiles.
        const std::wstring wanted = profileName(name);
        withPolicy(policyId, [&](model::Server&, model::Policy& policy) {
            model::PolicyProfile* profile = policy.profile(wanted);
            if (!profile)
                raise(ORVO_E_PROFILE_NOT_FOUND,
                      L"The policy " + std::to_wstring(policyId) + L" has no profile \"" + wanted + L"\".");
            f(policy, *profile);
        });
    }

    [[noreturn]] static void taken(const std::wstring& name) {
        raise(ORVO_E_PROFILE_EXISTS, L"A profile \"" + name + L"\" exists already.");
    }

    static std::string profileArguments(LONG policyId, BSTR name) {
        return idArgument(policyId) + " name=" + qcom::toUtf8(profileName(name));
    }
};

}  // namespace

// The class sits in an unnamed namespace, so other source files obtain its objects through this
// function.
IUnknownPtr newPolicyProfiles() { return IUnknownPtr(qcom::makeObject<OrvoPolicyProfiles>()); }

}  // namespace orvoaut
