#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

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

    // A missing settings file leaves the options as they are; one that cannot be read raises what
    // RegistryKey::open raises ("can't read the settings file <path>: <reason>"). Raises std::runtime_error
    // "can't enumerate registry values: <path> line <n>: <reason>" for a malformed or oversized entry and
    // "<name> - unsupported type of registry value: <path> line <n>" for a value that is neither text nor a
    // DWORD; entries before it are already stored. A value is never quoted in an error or the log: secret
    // values (SSPUserData, names containing "password") are logged as "<hidden>".
    virtual void initialize(BasicOptions& options);
    // The whole log so far: each message preceded by "\n".
    virtual void getLog(std::string& out) const;
    // One text for each of the first five stored entries whose name no option has (isOptionName, case matters), in
    // file order: "<path> line <n>: <name> is not a setting of quillon; it is ignored"; then, when there are more,
    // one text with their count: "<path>: <n> more names are not settings of quillon; they are ignored" ("1 more
    // name is not a setting of quillon; it is ignored"). For the administrator's eyes: the trace is not open yet when
    // the file is read.
    const std::vector<std::string>& unknownNames() const;

private:
    void log(const std::string& message);
    void noteUnknownName(std::string warning);

    std::wstring registryKey;
    std::ostringstream registryLog;
    std::vector<std::string> ignoredNames;
    std::size_t unnamedUnknownNames = 0;
};

}  // namespace cgictl
