/*
 * Logs the loaded options and turns the protected portal password into plain text for the rest of
 * the program. The stored value goes from hex text to bytes, through decryption, and then from
 * UTF-16LE to wide text. If any of this fails, the reason goes to the trace and the event log and
 * the option is erased, so later reads find it unset instead of getting the hex text. The basic
 * options are only logged.
 */
#include "frame/OptionsConverter.h"

#include <openssl/crypto.h>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "frame/Encoding.h"
#include "frame/StringUtil.h"
#include "frame/TextConversion.h"
#include "frame/options.h"
#include "platform/dpapi/DataProtection.h"
#include "platform/eventlog/EventLog.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

// The one option whose value is converted; it is also hidden in the log under this exact name.
const char* const kProtectedOption = "SSPUserData";

// The name is padded to 30 characters so that the values line up. A secret's value is not even
// converted to UTF-8, as only the chosen branch is evaluated.
void logParameter(const std::string& name, const std::wstring& value) {
    QLOG_DEBUG << (boost::format("Parameter: %-30s; it's value: %s") % ("<" + name + ">") %
                   (isSecretOptionName(name) ? std::string("<hidden>") : "<" + toUtf8(value) + ">"))
                      .str();
}

void logPortalUnusable() { QLOG_TEXT(cctrace::Level::Error) << "Probably some of MDM logic will not work."; }

// A stored value that does not give the password is a misconfiguration the administrator must see without a
// trace file (the default trace level writes none): it goes to the event log as well, with `hint`.
void reportPortalUnusable(const std::string& error, const std::string& hint = std::string()) {
    QLOG_TEXT(cctrace::Level::Error) << error;
    logPortalUnusable();
    platform::eventlog::reportEvent(platform::eventlog::EventType::Error,
                                    error + hint + " The self-service portal account is not configured.");
}

// UTF-16LE bytes as wide text: every unit, a trailing zero included; an odd last byte is dropped.
std::wstring fromUtf16le(const std::vector<uint8_t>& bytes) {
    std::wstring text;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // The low byte comes first: 41 00 is 0x0041. The bytes 3D D8 00 DE give the units D83D and
        // DE00, which combine below to 0x10000 + 0xF400 + 0x200 = U+1F600.
        const uint32_t unit = bytes[2 * i] | static_cast<uint32_t>(bytes[2 * i + 1]) << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t next = bytes[2 * i + 2] | static_cast<uint32_t>(bytes[2 * i + 3]) << 8;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
                // The low half has been used up with the high one, so the loop must step over it.
                ++i;
                continue;
            }
        }
        // A surrogate without its partner is replaced by U+FFFD, so the result holds no half
        // characters.
        text.push_back(static_cast<wchar_t>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit));
    }
    return text;
}

// Wipes the bytes when they go.
struct WipedBytes {
    std::vector<uint8_t> bytes;
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away. As a destructor it also runs on the early return after a failed decryption.
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// Matches the protected option by its exact name, or any name containing "password" in whatever
// case, such as "AdminPassword". The lambda takes unsigned char because tolower is undefined for
// negative values.
bool isSecretOptionName(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == kProtectedOption || lower.find("password") != std::string::npos;
}

// Every failure is reported here before nullopt is returned, so the caller only has to drop the
// option.
std::optional<std::wstring> decodeProtectedHex(const std::wstring& protectedValue) {
    std::vector<uint8_t> blob;
    if (!tryHexToBytes(toUtf8(protectedValue), blob)) {
        reportPortalUnusable("SSPUserData is not hexadecimal text of an even length.");
        return std::nullopt;
    }
    QLOG_DEBUG << "Byte array from hex string:";
    QLOG_DEBUG << "\t<" << blob.size() << " bytes>";
    // Handled apart from bad hex so that the message tells an empty value from a malformed one,
    // and decryption is not tried on nothing.
    if (blob.empty()) {
        reportPortalUnusable("SSPUserData holds no protected data.");
        return std::nullopt;
    }
    WipedBytes plain;
    if (!platform::dpapi::unprotectData(blob, plain.bytes)) {
        // The error text is fetched before anything is logged, while it still belongs to the
        // failed call.
        const std::string error = "Decryption of registry userpass failed; error: <" + lastErrorText() + ">";
        reportPortalUnusable(error, ". The key file " + platform::dpapi::keyFilePath() +
                                        " must be the one it was protected with, owned by the user quillon runs as and"
                                        " readable by nobody else.");
        return std::nullopt;
    }
    QLOG_DEBUG << "\tSuccessfully.";
    // Only sizes are logged, never the content. The second figure counts UTF-16 units, so 16 bytes
    // show as 8.
    QLOG_DEBUG << "\tSize received from api: " << plain.bytes.size();
    QLOG_DEBUG << "\tSize of output data: " << plain.bytes.size() / 2;
    std::wstring decoded = fromUtf16le(plain.bytes);
    // The decrypted bytes are wiped as they go.
    QLOG_DEBUG << "Calling LocalFree...";
    return decoded;
}

void RegistryOptionsConverter::convert(Options& options) {
    QLOG_DEBUG << "RegistryOptionsConverter for Options started.";
    bool portalConfigured = false;
    bool found = false;
    for (auto entry = options.begin(); entry != options.end(); ++entry) {
        logParameter(entry->first, entry->second);
        if (entry->first != kProtectedOption) {
            continue;
        }
        found = true;
        QLOG_DEBUG << "\tFound " << kProtectedOption << ", analyzing its content: ";
        QLOG_DEBUG << "\t<hidden>...";
        std::optional<std::wstring> decoded = decodeProtectedHex(entry->second);
        QLOG_DEBUG << "\tDecoded password: ";
        QLOG_DEBUG << "\t<password placeholder>";
        if (decoded) {
            // The key is already present, so this replaces its value during the iteration rather
            // than adding an entry. The entry was logged before this point, and its name keeps it
            // hidden.
            options.set(entry->first, *decoded);
            portalConfigured = true;
        }
    }
    // Reached both when the option is absent and when its value could not be decoded.
    if (!portalConfigured) {
        // Reading the password now fails with "SSPUserData - option is not set".
        options.erase(kProtectedOption);
        // A value that was found but unusable has already been reported by decodeProtectedHex, so
        // only a missing one is logged here, and it goes to the trace without an event log entry.
        if (!found) {
            QLOG_TEXT(cctrace::Level::Error)
                << "SSPUserData is not set: the self-service portal account is not configured.";
            logPortalUnusable();
        }
    }
    QLOG_DEBUG << "RegistryOptionsConverter for Options finished.";
}

// Changes nothing: these options are written to the debug log, with secret names hidden as above.
void RegistryOptionsConverter::convert(BasicOptions& options) {
    QLOG_DEBUG << "RegistryOptionsConverter for BasicOptions started.";
    for (auto entry = options.begin(); entry != options.end(); ++entry) {
        logParameter(entry->first, entry->second);
    }
    QLOG_DEBUG << "RegistryOptionsConverter for BasicOptions finished.";
}

}  // namespace cgictl
