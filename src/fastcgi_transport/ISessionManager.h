#pragma once

#include <ostream>

#include "fastcgi_transport/RequestSource.h"

namespace cgictl {

// What the connection manager's handler threads hand each accepted request to.
// The request pipeline implements it (building the request record from the source with
// the connection options it was given at construction).
class ISessionManager {
public:
    virtual ~ISessionManager() = default;

    // Answers one request: writes the whole answer (head lines, an empty line, the body)
    // to out. Called from every handler thread at once. May throw anything; the caller
    // then writes the JSON error answer after whatever was already written.
    virtual void runSession(IRequestSource& request, std::ostream& out) = 0;
};

}  // namespace cgictl
