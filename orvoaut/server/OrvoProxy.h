#pragma once
// The stand-in's proxy class (internal): what server objects read of the proxy they are bound to.

#include "orvoaut/api/IOrvoProxy.h"

namespace orvoaut {

struct ProxyState;

// Implemented by the stand-in's proxy next to IOrvoProxy.
class ProxyStateSource {
public:
    virtual ProxyState state() const = 0;

protected:
    ~ProxyStateSource() = default;
};

IOrvoProxyPtr newProxy();

}  // namespace orvoaut
