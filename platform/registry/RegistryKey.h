#pragma once
// The program's registry key, standing as a settings file: one "Name=Value" per line (a text value) or
// "Name=dword:<decimal>" (a 32-bit number); "Name=qword:<decimal>" and "Name=hex:<byte>,<byte>,..." also
// parse, as the other value types a key may hold. Blank lines and lines whose first non-blank character
// is "#" are ignored; blanks around the name and the value are dropped; UTF-8, a leading byte-order mark skipped (as a
// Windows editor saves it); LF or CRLF line ends.
// The file is $QUILLON_SETTINGS, default /etc/quillon/quillon.conf. Only a file that does not exist stands for a
// missing key: one that exists and cannot be read is an error, never an empty key.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::registry {

// The path of the settings file.
std::string settingsFilePath();

// The most a settings file may hold. Its few dozen lines take a few KiB; the bound leaves room for the largest text
// value a key may hold as plain ASCII (1 MiB as UTF-16) and still reads in moments, so a file filled by mistake is
// refused at once instead of being read and warned about line by line.
constexpr std::size_t kMaxSettingsFileBytes = 1048576;

enum class ValueType { Text, Dword, Qword, Binary };

struct RegistryValue {
    std::wstring name;
    ValueType type = ValueType::Text;
    std::wstring text;           // Text
    uint64_t number = 0;         // Dword, Qword
    std::vector<uint8_t> bytes;  // Binary
    std::size_t line = 0;        // where it stands in the file, from 1
};

enum class EnumStatus { Ok, NoMoreItems, Malformed, MoreData };

// The values of the key, read when it is opened. Not synchronised; one owner.
class RegistryKey {
public:
    // The key read from `path`, whole; null when nothing exists at `path` (ENOENT, a dangling link included).
    // Raises std::runtime_error "can't read the settings file <path>: <reason>" when the file cannot be opened or
    // read, the reason being the system's ("Permission denied", "Not a directory", "Is a directory" for a
    // folder, ...), "not a regular file" for a pipe, a socket or a device, which is never read, or "<n> bytes, past
    // the 1048576 a settings file may hold" for a file larger than kMaxSettingsFileBytes, which is refused before
    // it is read.
    static std::unique_ptr<RegistryKey> open(const std::string& path);
    // The program's key: the settings file of settingsFilePath(). The key path itself names no other
    // file: the program has one key.
    static std::unique_ptr<RegistryKey> openLocalMachine(const std::wstring& keyPath);

    // The value at `index` (0 upward). NoMoreItems after the last one; Malformed at the first line that
    // does not parse; MoreData when the name does not fit `nameCapacity` characters with its terminator or
    // the data does not fit `dataCapacity` bytes (text counted as UTF-16 with its terminator). After Malformed
    // or MoreData, description() says which line and why.
    EnumStatus enumValue(std::size_t index, std::size_t nameCapacity, std::size_t dataCapacity, RegistryValue& out);
    // What the last Malformed or MoreData was about, e.g. "line 3: no '=' after the name"; never a value's
    // text, which may be a secret. Empty before either.
    const std::string& description() const { return problem_; }
    // The file the key was read from.
    const std::string& path() const { return path_; }

private:
    explicit RegistryKey(std::string path) : path_(std::move(path)) {}
    void parse(const std::string& content);

    std::string path_;
    std::vector<RegistryValue> values_;
    std::string malformedLine_;  // the first malformed line's description; empty when none
    std::string problem_;
};

}  // namespace platform::registry
