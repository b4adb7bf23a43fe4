#pragma once

namespace cgictl {

class BasicOptions;

// Copies the options given on the command line into the store. Main thread, start-up only.
class CommandStringOptionsInitializer {
public:
    // Keeps the pointer; the vector must outlive the initializer.
    CommandStringOptionsInitializer(int argumentCount, const char* const* argumentVector);
    virtual ~CommandStringOptionsInitializer();
    CommandStringOptionsInitializer(const CommandStringOptionsInitializer&) = delete;
    CommandStringOptionsInitializer& operator=(const CommandStringOptionsInitializer&) = delete;

    // "--Name=value", "--Name value", a unique prefix of a name, the short aliases "-d5" / "-d 5";
    // names are case-sensitive. An unknown, ambiguous, repeated or value-less option and a stray argument
    // raise the Boost.Program_options error (a std::exception with a readable what()).
    virtual void initialize(BasicOptions& options);

private:
    int argumentCount;
    const char* const* argumentVector;
};

}  // namespace cgictl
