#pragma once
// The console client: one connection of a session (or of an internal job) to the administration
// server, and the runner of that connection's server-level actions.

#include "gateway/OrvoautDecorator.h"
#include "pipeline/IConsoleClient.h"

#include <memory>
#include <ostream>

class iBVCommand;
namespace cgictl {
struct CGI;
}

// Not copyable. Used by one thread at a time: a session's client under the session's lock, a
// pooled client by the control that holds it.
class BVClient : public cgictl::IConsoleClient {
public:
    // An unconnected client: no server call, no COM needed on the calling thread; fails only when
    // memory runs out. `clock` times the gateway's waits and dates the tasks it makes.
    explicit BVClient(std::shared_ptr<gateway::IGatewayClock> clock = gateway::systemClock());
    // Releases the last command, then the gateway, which disconnects; needs COM on the calling thread.
    ~BVClient() override;
    BVClient(const BVClient&) = delete;
    BVClient& operator=(const BVClient&) = delete;

    // Runs the action named by the request's "action" and writes its whole answer to `out`.
    // The command reads `request` while it runs and is released before this returns.
    // Raises what createCommand raises (missing or unknown action) and the failures of the run as
    // runMappingFailures lays down (CommandFailureMapping.h).
    void executeCommand(cgictl::CGI& request, std::ostream& out) override;

    // Whether a command is held; true only while executeCommand runs.
    bool holdsCommand() const { return command != nullptr; }

    // The client's connection; the commands call it.
    OrvoautDecorator decorator;

private:
    // The command of the action being run; empty between runs.
    std::shared_ptr<iBVCommand> command;
};
