/*
 * Builds a client pool and a command creator over one shared set of storage, lock and timer
 * service, so that a test can run commands on its own thread and then look at the stored sessions.
 * The creator gets the addresses of the options, storage and lock, so these must outlive it.
 */
#include "PipelineParts.h"

#include "frame/TextConversion.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace quillon_test {

PipelineParts::PipelineParts(SessionOptions& options, cgictl::ConsoleClientPool::ClientFactory makeClient,
                             cgictl::CommandTable commands) {
    options.applicationFolder = toWide(folder.path().string());
    pool = cgictl::createQLClientPool<cgictl::IConsoleClient>(options.minFreeObjects, options.maxFreeObjects,
                                                              std::move(makeClient));
    creator = boost::make_shared<cgictl::CommandCreator>(pool, &options, &storage, &storageLock,
                                                         boost::shared_ptr<cgictl::PackageManager>(), timerService,
                                                         std::move(commands));
}

PipelineParts::~PipelineParts() {
    {
        // Released before stop(), which joins the timer thread: a handler waiting for this lock
        // would otherwise keep the join from ending.
        boost::unique_lock<cgictl::SessionStorageLock> lock(storageLock);
        storage.clear();
    }
    timerThread.stop();
}

std::string PipelineParts::run(cgictl::CGI request) {
    const auto command = creator->createCommand(request.paramOr("action", ""), request);
    (*command)();
    return command->getResult();
}

bool PipelineParts::stored(const std::string& sid) {
    boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
    return storage.count(sid) != 0;
}

}  // namespace quillon_test
