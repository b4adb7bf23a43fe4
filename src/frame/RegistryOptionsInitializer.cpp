/*
 * Walks the values of one settings key by index, turns each into text, and stores it in the
 * options under its UTF-8 name. Every step is also written to an in-memory log, which getLog hands
 * out and which keeps its messages when initialize raises. Names that are no option are gathered
 * beside it as ready-made warnings, read through unknownNames once initialize has returned.
 */
#include "frame/RegistryOptionsInitializer.h"

#include <stdexcept>
#include <utility>

#include "frame/OptionsConverter.h"
#include "frame/TextConversion.h"
#include "frame/options.h"
#include "platform/registry/RegistryKey.h"

namespace cgictl {
namespace {

// The capacities of the Windows value enumeration: a name with its terminator, and the data.
constexpr std::size_t kNameCapacity = 16383;
constexpr std::size_t kDataCapacity = 1048576;
// Unknown names warned about one by one; the others are counted in one line, so a file of them cannot flood the
// journal.
constexpr std::size_t kNamedUnknownNames = 5;

}  // namespace

// Inside the parentheses the name means the parameter, outside them the member, so the member is
// set from the argument.
RegistryOptionsInitializer::RegistryOptionsInitializer(const std::wstring& registryKey) : registryKey(registryKey) {}

RegistryOptionsInitializer::~RegistryOptionsInitializer() = default;

void RegistryOptionsInitializer::log(const std::string& message) { registryLog << "\n" << message; }

void RegistryOptionsInitializer::initialize(BasicOptions& options) {
    using platform::registry::EnumStatus;
    using platform::registry::RegistryValue;
    using platform::registry::ValueType;

    auto key = platform::registry::RegistryKey::openLocalMachine(registryKey);
    if (!key) {
        log("RegOpenKeyEx on HKEY_LOCAL_MACHINE failed.");
        return;
    }
    log("RegOpenKeyEx on HKEY_LOCAL_MACHINE woked fine.");

    // The loop has no bound of its own: it ends when the key reports NoMoreItems or when a throw
    // leaves the function.
    for (std::size_t index = 0;; ++index) {
        RegistryValue value;
        const EnumStatus status = key->enumValue(index, kNameCapacity, kDataCapacity, value);
        if (status == EnumStatus::NoMoreItems) {
            break;
        }
        if (status != EnumStatus::Ok) {
            // The position and reason are taken from the key before the throw, because the key
            // goes away with this scope.
            const std::string where = key->path() + " " + key->description();
            log("Iteration over registry failed.");
            log(where);
            throw std::runtime_error("can't enumerate registry values: " + where);
        }
        const std::string name = toUtf8(value.name);
        const std::string line = key->path() + " line " + std::to_string(value.line);
        std::wstring text;
        if (value.type == ValueType::Text) {
            text = value.text;
        } else if (value.type == ValueType::Dword) {
            // A number is stored as decimal text, so 16 becomes "16" and options.set receives text
            // for both value types.
            text = std::to_wstring(value.number);
        } else {
            const std::string message = name + " - unsupported type of registry value";
            log(message);
            throw std::runtime_error(message + ": " + line);
        }
        // The name decides before the value is converted, so a secret value never becomes part of
        // the log line.
        log("Obtained parameter from the registry: " + name + " - " +
            (isSecretOptionName(name) ? std::string("<hidden>") : toUtf8(text)));
        // The value is stored before its name is checked, so an unknown name is passed to the
        // options as well and only adds a warning.
        options.set(name, text);
        if (!isOptionName(name)) {
            noteUnknownName(line + ": " + name + " is not a setting of quillon; it is ignored");
        }
    }
    // With seven unknown names, the first five have their own texts and this adds a sixth that
    // counts the other 2. It goes straight into the list, since noteUnknownName would only raise
    // the counter once five are held.
    if (unnamedUnknownNames > 0) {
        ignoredNames.push_back(key->path() + ": " + std::to_string(unnamedUnknownNames) +
                               (unnamedUnknownNames == 1
                                    ? " more name is not a setting of quillon; it is ignored"
                                    : " more names are not settings of quillon; they are ignored"));
    }
    log("Closing registry key...");
    key.reset();
    log("Done.");
}

void RegistryOptionsInitializer::getLog(std::string& out) const { out = registryLog.str(); }

void RegistryOptionsInitializer::noteUnknownName(std::string warning) {
    if (ignoredNames.size() < kNamedUnknownNames) {
        ignoredNames.push_back(std::move(warning));
    } else {
        ++unnamedUnknownNames;
    }
}

const std::vector<std::string>& RegistryOptionsInitializer::unknownNames() const { return ignoredNames; }

}  // namespace cgictl
