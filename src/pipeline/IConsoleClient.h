#pragma once

#include <ostream>

namespace cgictl {

struct CGI;

// The console client of one session as the request pipeline and the session commands use it; the console
// layer above implements it (BVClient), tests bring their own. Used by one thread at a time.
class IConsoleClient {
public:
    virtual ~IConsoleClient() = default;

    // Runs the action named by the request's "action" and writes its whole answer to `out`; raises what the
    // action's run raises.
    virtual void executeCommand(CGI& request, std::ostream& out) = 0;
};

}  // namespace cgictl
