/*
 * Turns the command line into named wide strings in the option store. Boost.Program_options parses
 * the whole argument vector against one table of accepted names, and only then are the values that
 * were given copied across. An error in any argument therefore raises before the first set,
 * leaving the store as it was. Options absent from the command line are not touched, because the
 * table declares no defaults.
 */
#include "frame/CommandStringOptionsInitializer.h"

#include <boost/program_options.hpp>

#include <string>

#include "frame/TextConversion.h"
#include "frame/options.h"

namespace cgictl {
namespace {

struct CommandLineOption {
    const char* name;  // with ",<alias>" when it has a short form
    const char* description;
};

// The part before the comma is the key handed to options.set, also when the short form was used:
// "-d5" arrives as TraceLevel with "5". Unique prefixes are accepted too, so a new row can make a
// prefix that worked ambiguous: "--TraceL" finds TraceLevel, while "--Trace" also matches
// TraceFileName and is refused.
const CommandLineOption kCommandLineOptions[] = {
    {"TraceFileName,f", "Set path to trace file."},
    {"ApplicationFolder", "Application data folder"},
    {"Standalone,s", "Run standalone."},
    {"TraceLevel,d", "Set trace level[1-5]."},
    {"TotalChilds,t", "Start number of threads."},
    {"SessionTimeout,x", "Session expire timeout"},
    {"ListenQueueBacklog", "Number of queued connections"},
    {"StdinMaxReadSize", "Number of bytes readed per client request"},
    {"MinFreeObjects", "min free COM objects in queue."},
    {"MaxFreeObjects", "max free COM objects in queue."},
    {"InstallPath", "Where binary installed"},
    {"Listen,l", "Listen on [host]:port."},
    {"ServerAddr", "OT host name to connect."},
    {"ServerPort", "OT port to connect."},
    {"MaxCommandsInQueue", "Maximum amount of commands that server can store in memory."},
    {"MaxThreadsInPool", "Maximum amount of asio pool threads."},
    {"UseNegotiateAuth", "Use (1) or not (0) negotiate authentication."},
    {"MaxPublishingThreads", "Maximum amount of packages publishing threads."},
    {"SSPUserDownloader", "SSPUserDownloader."},
    {"SSPUserData", "SSP hardcoded password."},
    {"SSPHostDownloader", "SSPHostDownloader."},
    {"ThroughGw", "Use (1) or not (0) gateway connect."},
    {"HeldResultTimeout", "Seconds an uncollected asynchronous result keeps its place."},
    {"MaxCommandsPerSession", "Maximum amount of commands that one session can store in memory (0: no limit)."},
    {"PlaceholderTimeout", "Seconds a Negotiate placeholder session lives."},
    {"MaxPlaceholders", "Maximum number of Negotiate placeholder sessions."},
    {"TransferStallTimeout", "Seconds a write to the web server may make no progress."},
    {"TransferThreadsShare", "Percent of the handler threads file transfers may take together."},
    {"MaxHeldResultBytes", "Bytes one answer held in memory may take."},
    {"MaxHeldResultsBytes", "Bytes all answers held in memory may take together."},
    {"FrontAdminSocket", "The web server's master socket, told of each start's certificate (empty: none)."},
};

}  // namespace

CommandStringOptionsInitializer::CommandStringOptionsInitializer(int argumentCount, const char* const* argumentVector)
    : argumentCount(argumentCount), argumentVector(argumentVector) {}

CommandStringOptionsInitializer::~CommandStringOptionsInitializer() = default;

void CommandStringOptionsInitializer::initialize(BasicOptions& options) {
    namespace po = boost::program_options;
    // The first argument is the program name, so a count of 1 means that no option was given.
    if (argumentCount <= 1 || argumentVector == nullptr) {
        return;
    }
    po::options_description description;
    // Each option is declared as a string that needs a value. Boost thus checks names and presence
    // but not content: "--TraceLevel=abc" passes here, while a bare "--Standalone" is refused.
    for (const CommandLineOption& option : kCommandLineOptions) {
        description.add_options()(option.name, po::value<std::string>(), option.description);
    }
    // No positional arguments: a stray word is refused instead of being dropped unseen.
    const po::positional_options_description none;
    po::variables_map given;
    po::store(po::command_line_parser(argumentCount, argumentVector).options(description).positional(none).run(),
              given);
    po::notify(given);
    // The map holds only the options given, ordered by name and not by their place on the command
    // line. The as<std::string>() call relies on the declarations above; an option declared with
    // another value type would make it throw.
    for (const auto& [name, value] : given) {
        options.set(name, toWide(value.as<std::string>()));
    }
}

}  // namespace cgictl
