#pragma once
// The frame of the stand-in's policy objects (internal): calls on one policy of the bound server.

#include <string>

#include "orvoaut/server/PolicyData.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {

// A new container holding a deep copy of the items (null gives an empty one).
IOrvoParamsPtr copyOfParams(IOrvoParams* params);

template <class I>
class PolicyObject : public BoundObject<I> {
protected:
    using BoundObject<I>::BoundObject;

    // Runs f(server, policy) under the world's lock; ORVO_E_POLICY_NOT_FOUND for an unknown id.
    template <class F>
    void withPolicy(LONG id, F&& f) {
        this->withServer([&](model::World&, model::Server& server, const ProxyState&) {
            model::Policy* policy = model::policiesOf(server).find(id);
            if (!policy) raise(ORVO_E_POLICY_NOT_FOUND, L"The server has no policy " + std::to_wstring(id) + L".");
            f(server, *policy);
        });
    }

    static std::string idArgument(LONG id) { return "id=" + std::to_string(id); }
};

}  // namespace orvoaut
