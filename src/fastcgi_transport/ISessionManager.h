#pragma once

#include <ostream>
#include <stdexcept>

#include "fastcgi_transport/RequestSource.h"

namespace cgictl {

// Raised by runSession when an answer cannot be completed after part of it went out: the
// request must end abnormally (the connection is cut), never with a normal end that would
// pass the part for the whole answer.
class TransferAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the connection manager's handler threads hand each accepted request to.
// The request pipeline implements it (building the request record from the source with
// the connection options it was given at construction).
class ISessionManager {
public:
    virtual ~ISessionManager() = default;

    // Answers one request: writes the whole answer (head lines, an empty line, the body)
    // to out. Called from every handler thread at once. May throw anything; the caller
    // then writes the JSON error answer after whatever was already written, except for
    // TransferAborted, after which it cuts the connection.
    virtual void runSession(IRequestSource& request, std::ostream& out) = 0;
};

}  // namespace cgictl
