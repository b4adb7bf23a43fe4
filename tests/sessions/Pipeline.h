#pragma once
// The long-lived parts that commands work with, built the way the session manager builds them,
// over the test doubles: options, session storage and lock, session-timer thread, client pool,
// command creator; and a throw-away application folder.

#include "BVClient.h"
#include "CommandDoubles.h"
#include "Requests.h"
#include "ServiceThread.h"
#include "SessionOptions.h"

#include "pipeline/CommandCreator.h"
#include "pipeline/SessionData.h"
#include "tests/support/TempDirectory.h"

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <string>

namespace quillon_test {

class Pipeline {
public:
    explicit Pipeline(SessionOptions settings = SessionOptions(), boost::shared_ptr<Gate> gate = {});
    ~Pipeline();

    // Logs `user` in through the login command and returns the new session's SID.
    std::string login(const std::string& user, const std::string& sid = "");
    // Runs the command for `request` ("action") on this thread and returns its answer.
    std::string run(cgictl::CGI request);
    // The session's data folder.
    boost::filesystem::path folderOf(const std::string& sid) const;
    bool stored(const std::string& sid);

    TempDirectory folder;
    SessionOptions options;
    cgictl::SessionStorage storage;
    boost::shared_mutex storageLock;
    boost::asio::io_context timerService;
    ServiceThread timerThread{timerService};
    boost::shared_ptr<cgictl::ConsoleClientPool> pool;
    boost::shared_ptr<cgictl::CommandCreator> creator;
};

}  // namespace quillon_test
