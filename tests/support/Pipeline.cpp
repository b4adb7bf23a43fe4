/*
 * Builds a command pipeline on the test doubles and offers shortcuts for logging in and finding a
 * session's folder.
 */
#include "Pipeline.h"

#include "pipeline/SessionExpiry.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace quillon_test {

Pipeline::Pipeline(SessionOptions settings, boost::shared_ptr<Gate> gate)
    : PipelineOptions(std::move(settings)),
      PipelineParts(
          options, [] { return boost::make_shared<ConsoleClientDouble>(); }, doublesTable(gate)) {}

// The table gets no gate here, so its commands do not wait at one.
Pipeline::Pipeline(SessionOptions settings, cgictl::ConsoleClientPool::ClientFactory makeClient)
    : PipelineOptions(std::move(settings)), PipelineParts(options, std::move(makeClient), doublesTable()) {}

std::string Pipeline::login(const std::string& user, const std::string& sid) {
    cgictl::CGI request = makeRequest({{"action", "userLogin"}, {"username", user}, {"password", "pw-" + user}});
    if (!sid.empty()) {
        request.setParam("SID", sid);
    }
    // Runs directly on the calling thread, so the login has finished when its SID is read. User
    // "bob" logs in with "pw-bob"; an empty sid leaves the parameter unset.
    const auto command = creator->createCommand("userLogin", request);
    (*command)();
    return command->getSID();
}

boost::filesystem::path Pipeline::folderOf(const std::string& sid) const {
    return cgictl::sessionDataFolder(options, sid);
}

}  // namespace quillon_test
