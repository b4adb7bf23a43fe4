#pragma once
// The policies of one stand-in server (internal; every function runs under the world's lock).

#include <string>
#include <vector>

#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"
#include "orvoaut/server/ServerData.h"

namespace orvoaut {
namespace model {

struct PolicyProfile {
    std::wstring name;
    IOrvoParamsPtr attributes;         // the server's own copy (never handed out)
    IOrvoSettingsStoragePtr settings;  // handed out as it is: it lives as long as the profile
};

struct Policy {
    LONG id = 0;
    IOrvoParamsPtr data;                  // the general data, the server's own copy (never handed out)
    IOrvoSettingsStoragePtr settings;     // handed out as it is: it lives as long as the policy
    std::vector<PolicyProfile> profiles;  // in priority order, the first the highest

    PolicyProfile* profile(const std::wstring& name);  // null when unknown
};

struct ServerPolicies {
    std::vector<Policy> policies;  // in creation order
    LONG nextId = 1;               // ids are never reused

    Policy* find(LONG id);  // null when unknown
};

// The server's policies (made empty for a server loaded without them).
ServerPolicies& policiesOf(Server& server);

// Loads the policies of every server from the seed file's content (a typed-JSON object keyed "main" and
// "vserver:<id>"; VT_EMPTY: none). A policy is its general data (TQPOL_ID required), "$sections", a
// list of {"PRODUCT", "VERSION", "SECTION", "content"}, and "$profiles" in priority order, each
// {"name", "attributes", "$sections"}. Throws std::runtime_error for malformed seeds.
void loadPolicies(World& world, const _variant_t& seed);

}  // namespace model
}  // namespace orvoaut
