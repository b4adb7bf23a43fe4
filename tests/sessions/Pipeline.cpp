/*
 * Builds a client pool and a command creator over test doubles and runs commands on the calling
 * thread. Both login and run have the creator make a command, call it, and then read its SID or
 * its answer. The creator is given the addresses of options, storage and storageLock, so those
 * members must stay in place while commands run.
 */
#include "Pipeline.h"

#include "frame/TextConversion.h"
#include "pipeline/SessionExpiry.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace quillon_test {

Pipeline::Pipeline(SessionOptions settings, boost::shared_ptr<Gate> gate) : options(std::move(settings)) {
    options.applicationFolder = toWide(folder.path().string());
    pool = cgictl::createQLClientPool<BVClient>(options.minFreeObjects, options.maxFreeObjects);
    creator = boost::make_shared<cgictl::CommandCreator>(pool, &options, &storage, &storageLock,
                                                         boost::shared_ptr<cgictl::PackageManager>(), timerService,
                                                         doublesTable(gate));
}

Pipeline::~Pipeline() {
    {
        // The block releases the lock before the timer thread is stopped, so an expiry handler
        // waiting for storageLock can still get it and finish.
        boost::unique_lock<boost::shared_mutex> lock(storageLock);
        storage.clear();
    }
    timerThread.stop();
}

std::string Pipeline::login(const std::string& user, const std::string& sid) {
    cgictl::CGI request = makeRequest({{"action", "userLogin"}, {"username", user}, {"password", "pw-" + user}});
    // An empty SID is left out of the request, and LoginDouble then makes a new one.
    if (!sid.empty()) {
        request.setParam("SID", sid);
    }
    const auto command = creator->createCommand("userLogin", request);
    (*command)();
    return command->getSID();
}

std::string Pipeline::run(cgictl::CGI request) {
    const auto command = creator->createCommand(request.paramOr("action", ""), request);
    (*command)();
    return command->getResult();
}

boost::filesystem::path Pipeline::folderOf(const std::string& sid) const {
    return cgictl::sessionDataFolder(options, sid);
}

bool Pipeline::stored(const std::string& sid) {
    boost::shared_lock<boost::shared_mutex> lock(storageLock);
    return storage.count(sid) != 0;
}

}  // namespace quillon_test
