#pragma once

#include <sstream>
#include <string>

namespace cgictl {

class BasicOptions;

// Copies every value of the program's settings key (the settings file standing for it, see
// platform/registry) into the options and keeps a text log of what it did. Main thread, start-up only.
class RegistryOptionsInitializer {
public:
    explicit RegistryOptionsInitializer(const std::wstring& registryKey);
    virtual ~RegistryOptionsInitializer();
    RegistryOptionsInitializer(const RegistryOptionsInitializer&) = delete;
    RegistryOptionsInitializer& operator=(const RegistryOptionsInitializer&) = delete;

    // A missing or unopenable key leaves the options as they are. Raises std::runtime_error
    // "can't enumerate registry values" for a malformed entry and "<name> - unsupported type of registry
    // value" for a value that is neither text nor a DWORD; entries before it are already stored.
    // Secret values (SSPUserData, names containing "password") are logged as "<hidden>".
    virtual void initialize(BasicOptions& options);
    // The whole log so far: each message preceded by "\n".
    virtual void getLog(std::string& out) const;

private:
    void log(const std::string& message);

    std::wstring registryKey;
    std::ostringstream registryLog;
};

}  // namespace cgictl
