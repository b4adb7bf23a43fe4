#pragma once
// The pipeline's long-lived parts (PipelineParts) over the test doubles: the double console clients and the
// double commands.

#include "CommandDoubles.h"
#include "ConsoleClientDouble.h"
#include "PipelineParts.h"
#include "Requests.h"
#include "SessionOptions.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace quillon_test {

// The options come first: the parts point them at their folder.
struct PipelineOptions {
    explicit PipelineOptions(SessionOptions settings) : options(std::move(settings)) {}
    SessionOptions options;
};

class Pipeline : public PipelineOptions, public PipelineParts {
public:
    explicit Pipeline(SessionOptions settings = SessionOptions(), boost::shared_ptr<Gate> gate = {});
    // The same over clients of `makeClient`.
    Pipeline(SessionOptions settings, cgictl::ConsoleClientPool::ClientFactory makeClient);

    // Logs `user` in through the login command and returns the new session's SID.
    std::string login(const std::string& user, const std::string& sid = "");
    // The session's data folder.
    boost::filesystem::path folderOf(const std::string& sid) const;
};

}  // namespace quillon_test
