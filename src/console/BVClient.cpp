/*
 * Runs one console command at a time on the client's connection: the command is made from the
 * request, run against this client and released, while failures are translated by
 * runMappingFailures.
 */
#include "console/BVClient.h"

#include "console/CommandFactory.h"
#include "console/CommandFailureMapping.h"
#include "console/iBVCommand.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

namespace {

// The command points at the request it was made for; it must not outlive the run.
class ReleaseAtEnd {
public:
    explicit ReleaseAtEnd(std::shared_ptr<iBVCommand>& command) : command_(command) {}
    ~ReleaseAtEnd() { command_.reset(); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    std::shared_ptr<iBVCommand>& command_;
};

}  // namespace

BVClient::BVClient(std::shared_ptr<gateway::IGatewayClock> clock) : decorator(std::move(clock)) {}

// Releases the command while the decorator still exists, whatever order the members are declared
// in.
BVClient::~BVClient() { command.reset(); }

void BVClient::executeCommand(cgictl::CGI& request, std::ostream& out) {
    QLOG_DEBUG << "Find supported command in BVClient....";
    // Set up before the command is made, so the member is emptied on an exception too.
    ReleaseAtEnd release(command);
    command = createCommand(request);
    QLOG_DEBUG << "Command found.";
    // Taken before the run, because a command may change the request.
    const std::string action = request.param("action");
    QLOG_DEBUG << "Check it is login/out action?";
    runMappingFailures(
        action, [&] { command->execute(*this, out); }, [&] { return decorator.isAlive(); }, BOOST_CURRENT_LOCATION);
}
