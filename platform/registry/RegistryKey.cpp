/*
 * Loads a text settings file of name=value lines and serves its entries by index, in file order.
 * RegistryKey::open reads the whole file through readSettingsFile, then parse turns each line into
 * a typed RegistryValue in values_, stopping at the first malformed line and keeping its
 * description in malformedLine_. enumValue later hands out the values one by one and reports that
 * description only after the good ones. A missing file gives a null key, while an unreadable or
 * oversized one throws std::runtime_error.
 */
#include "platform/registry/RegistryKey.h"

#include "cctool/UniqueFd.h"
#include "cctool/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace platform::registry {
namespace {

const char* const kDefaultSettingsPath = "/etc/quillon/quillon.conf";
// sizeof counts the terminating NUL too, so parse skips sizeof - 1 = 3 bytes.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Strips spaces and tabs at both ends only; blanks inside stay, and text of nothing but blanks
// becomes empty.
std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Strict UTF-8 to wide text: false for any malformed sequence.
bool utf8ToWide(const std::string& text, std::wstring& out) {
    if (!cctool::isWellFormedUtf8(text)) {
        out.clear();
        return false;
    }
    out = cctool::wideFromUtf8(text);
    return true;
}

// Accepts plain digits only, with no sign or blanks, and leaves out untouched on failure. The
// largest 64-bit number has 20 digits, so longer input is refused, even when it only has leading
// zeros.
bool parseDecimal(const std::string& digits, uint64_t limit, uint64_t& out) {
    if (digits.empty() || digits.size() > 20) {
        return false;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value never overflows. With limit 4294967295 and value
        // 429496729, a digit 5 gives (limit - 5) / 10 = 429496729 and passes; a digit 6 gives
        // 429496728 and is refused.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0a,ff,1" style byte lists; an empty list is no bytes.
bool parseByteList(const std::string& list, std::vector<uint8_t>& out) {
    out.clear();
    if (trimBlanks(list).empty()) {
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        const std::string item =
            trimBlanks(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // An empty item means a doubled, leading or trailing comma, so "0a,,ff" and "0a," are both
        // refused. Two digits at most keep the value within one byte.
        if (item.empty() || item.size() > 2) {
            return false;
        }
        int value = 0;
        for (char c : item) {
            const int digit = hexValue(c);
            if (digit < 0) {
                return false;
            }
            // "ff" gives 15 * 16 + 15 = 255, and the single digit "1" gives 1.
            value = value * 16 + digit;
        }
        out.push_back(static_cast<uint8_t>(value));
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// Nothing but the error text: a value is never quoted, since it may be a secret.
std::string lineProblem(std::size_t lineNumber, const std::string& what) {
    return "line " + std::to_string(lineNumber) + ": " + what;
}

std::string reasonOf(int error) { return std::generic_category().message(error); }

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw std::runtime_error("can't read the settings file " + path + ": " + reason);
}

[[noreturn]] void refuseSize(const std::string& path, std::uint64_t bytes) {
    refuse(path, std::to_string(bytes) + " bytes, past the " + std::to_string(kMaxSettingsFileBytes) +
                     " a settings file may hold");
}

// The whole file at `path` into `content`; false when nothing exists there. Opened without blocking, so that a
// pipe put in its place is refused rather than waited on.
bool readSettingsFile(const std::string& path, std::string& content) {
    const cctool::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        // Only ENOENT counts as an absent file; other errors, such as a denied permission, throw
        // so that they are not taken for missing settings.
        if (errno == ENOENT) {
            return false;
        }
        refuse(path, reasonOf(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        refuse(path, reasonOf(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        refuse(path, reasonOf(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(path, "not a regular file");
    }
    // Refuses an oversized file before any of it is read. The size is only a snapshot, hence the
    // second check in the loop.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
        refuseSize(path, static_cast<std::uint64_t>(info.st_size));
    }
    content.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            refuse(path, reasonOf(errno));
        }
        if (got == 0) {
            return true;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same bound.
        if (content.size() > kMaxSettingsFileBytes) {
            refuseSize(path, content.size());
        }
    }
}

// Parses `value` into `out`; null or the reason it is malformed.
const char* parseValue(const std::string& value, RegistryValue& out) {
    uint64_t number = 0;
    // The prefixes are case-sensitive and tested in turn; a value with none of them is plain text,
    // so "DWORD:5" stays text. Blanks after the colon are allowed for numbers.
    if (startsWith(value, "dword:")) {
        if (!parseDecimal(trimBlanks(value.substr(6)), std::numeric_limits<uint32_t>::max(), number)) {
            return "dword value is not a decimal number from 0 to 4294967295";
        }
        out.type = ValueType::Dword;
        out.number = number;
    } else if (startsWith(value, "qword:")) {
        if (!parseDecimal(trimBlanks(value.substr(6)), std::numeric_limits<uint64_t>::max(), number)) {
            return "qword value is not a decimal number of 64 bits";
        }
        out.type = ValueType::Qword;
        out.number = number;
    } else if (startsWith(value, "hex:")) {
        if (!parseByteList(value.substr(4), out.bytes)) {
            return "hex value is not a comma-separated list of hexadecimal bytes";
        }
        out.type = ValueType::Binary;
    } else {
        if (!utf8ToWide(value, out.text)) {
            return "value is not UTF-8 text";
        }
        // Text ends at its first NUL, as a C string would. parse treats names differently and
        // refuses a NUL there.
        const auto nul = out.text.find(L'\0');
        if (nul != std::wstring::npos) {
            out.text.resize(nul);
        }
        out.type = ValueType::Text;
    }
    return nullptr;
}

// Counts the units the text would take in UTF-16, where a character above 0xFFFF needs a surrogate
// pair: U+1F600 counts as 2.
std::size_t utf16Units(const std::wstring& text) {
    std::size_t units = 0;
    for (wchar_t c : text) {
        units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    }
    return units;
}

// Gives the size in bytes that enumValue holds against the caller's capacity. Text is measured as
// UTF-16 with its terminator, so "ab" takes (2 + 1) * 2 = 6 bytes, whatever the size of wchar_t.
std::size_t dataSize(const RegistryValue& value) {
    switch (value.type) {
        case ValueType::Text:
            return (utf16Units(value.text) + 1) * 2;
        case ValueType::Dword:
            return 4;
        case ValueType::Qword:
            return 8;
        case ValueType::Binary:
            return value.bytes.size();
    }
    return 0;
}

}  // namespace

// An empty variable counts as unset. The environment is read at each call, so a later change takes
// effect on the next one.
std::string settingsFilePath() {
    const char* path = std::getenv("QUILLON_SETTINGS");
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(kDefaultSettingsPath);
}

// A malformed line does not make this fail: the key is returned with the values before that line,
// and the problem comes out through enumValue.
std::unique_ptr<RegistryKey> RegistryKey::open(const std::string& path) {
    std::string content;
    if (!readSettingsFile(path, content)) {
        return nullptr;
    }
    std::unique_ptr<RegistryKey> key(new RegistryKey(path));
    key->parse(content);
    return key;
}

// The key path is ignored: whatever is asked for, the one settings file is opened.
std::unique_ptr<RegistryKey> RegistryKey::openLocalMachine(const std::wstring& /*keyPath*/) {
    return open(settingsFilePath());
}

void RegistryKey::parse(const std::string& content) {
    std::size_t lineNumber = 0;
    for (std::size_t start = startsWith(content, kByteOrderMark) ? sizeof kByteOrderMark - 1 : 0;
         start < content.size();) {
        // A last line without a line end gives npos, which min turns into the content's size;
        // start then passes the end and the loop stops.
        const std::size_t end = std::min(content.find('\n', start), content.size());
        std::string line = content.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // The '\r' of a CRLF line end must go before trimming, since trimBlanks does not remove it
        // and would keep the blanks in front of it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string text = trimBlanks(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        // The first '=' splits the line, so "a=b=c" has the name "a" and the value "b=c".
        const auto equals = text.find('=');
        const char* problem = nullptr;
        RegistryValue value;
        // Kept so that enumValue can name the line when a value does not fit. Blank and comment
        // lines count too, so the number matches the file.
        value.line = lineNumber;
        if (equals == std::string::npos) {
            problem = "no '=' after the name";
        } else if (trimBlanks(text.substr(0, equals)).empty()) {
            problem = "empty name";
        } else if (!utf8ToWide(trimBlanks(text.substr(0, equals)), value.name) ||
                   value.name.find(L'\0') != std::wstring::npos) {
            problem = "name is not UTF-8 text";
        } else {
            problem = parseValue(trimBlanks(text.substr(equals + 1)), value);
        }
        if (problem != nullptr) {
            // Parsing ends here, so later lines are not loaded even if they are well formed.
            malformedLine_ = lineProblem(lineNumber, problem);
            return;
        }
        values_.push_back(std::move(value));
    }
}

// Copies the value at index into out when its name and data fit the given capacities. On MoreData
// or Malformed, problem_ holds the reason and out is left untouched.
EnumStatus RegistryKey::enumValue(std::size_t index, std::size_t nameCapacity, std::size_t dataCapacity,
                                  RegistryValue& out) {
    if (index >= values_.size()) {
        // The malformed line takes the one index just past the good values: with 3 values, index 3
        // reports it and index 4 gives NoMoreItems.
        if (malformedLine_.empty() || index != values_.size()) {
            return EnumStatus::NoMoreItems;
        }
        problem_ = malformedLine_;
        return EnumStatus::Malformed;
    }
    const RegistryValue& value = values_[index];
    // The capacity includes a terminator, so a capacity of 256 admits names of up to 255
    // characters.
    if (value.name.size() + 1 > nameCapacity) {
        problem_ =
            lineProblem(value.line, "the name is longer than " + std::to_string(nameCapacity - 1) + " characters");
        return EnumStatus::MoreData;
    }
    if (dataSize(value) > dataCapacity) {
        problem_ = lineProblem(value.line, "the value takes more than " + std::to_string(dataCapacity) + " bytes");
        return EnumStatus::MoreData;
    }
    out = value;
    return EnumStatus::Ok;
}

}  // namespace platform::registry
