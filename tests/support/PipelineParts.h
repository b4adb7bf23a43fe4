#pragma once
// The long-lived parts that commands work with, built the way the session manager builds them: session
// storage and lock, the session-timer thread, a pool of the given console clients and the command creator
// over the given table; a throw-away application folder.

#include "ServiceThread.h"
#include "SessionOptions.h"
#include "pipeline/SessionStorageLock.h"

#include "pipeline/CommandCreator.h"
#include "pipeline/SessionData.h"
#include "tests/support/TempDirectory.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace quillon_test {

class PipelineParts {
public:
    // Points `options` (which must outlive the parts) at the application folder; the pool keeps the
    // options' MinFreeObjects to MaxFreeObjects clients of `makeClient`.
    PipelineParts(SessionOptions& options, cgictl::ConsoleClientPool::ClientFactory makeClient,
                  cgictl::CommandTable commands);
    // Erases the sessions, then stops the timer thread.
    ~PipelineParts();
    PipelineParts(const PipelineParts&) = delete;
    PipelineParts& operator=(const PipelineParts&) = delete;

    // Makes the command for the request's "action" through the creator, runs it on this thread and returns
    // its answer.
    std::string run(cgictl::CGI request);
    bool stored(const std::string& sid);

    TempDirectory folder;
    cgictl::SessionStorage storage;
    cgictl::SessionStorageLock storageLock;
    boost::asio::io_context timerService;
    ServiceThread timerThread{timerService};
    boost::shared_ptr<cgictl::ConsoleClientPool> pool;
    boost::shared_ptr<cgictl::CommandCreator> creator;
};

}  // namespace quillon_test
