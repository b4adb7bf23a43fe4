#pragma once

#include <optional>
#include <string>

namespace cgictl {

class BasicOptions;
class Options;

// Logs every option at Debug level (secrets as "<hidden>") and, for Options, replaces the protected
// SSPUserData by its decrypted text. Main thread, start-up only.
class RegistryOptionsConverter {
public:
    RegistryOptionsConverter() = default;
    virtual ~RegistryOptionsConverter() = default;

    // Decrypts SSPUserData; when it is absent or does not decrypt the entry is removed, so that the
    // portal account reads as not configured, and an Error line says so.
    virtual void convert(Options& options);
    virtual void convert(BasicOptions& options);
};

// The text protected by quillon-protect (hexadecimal of the AES-256-GCM blob of its UTF-16LE bytes),
// decrypted; nothing when the text is empty, not hexadecimal or does not decrypt (each logged at Error
// level without the value). Neither the value nor its bytes are logged.
std::optional<std::wstring> decodeProtectedHex(const std::wstring& protectedValue);

// True for option names whose values are never logged: SSPUserData and any name containing
// "password" (case-insensitive).
bool isSecretOptionName(const std::string& name);

}  // namespace cgictl
