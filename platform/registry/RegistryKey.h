#pragma once
// The program's registry key, standing as a settings file: one "Name=Value" per line (a text value) or
// "Name=dword:<decimal>" (a 32-bit number); "Name=qword:<decimal>" and "Name=hex:<byte>,<byte>,..." also
// parse, as the other value types a key may hold. Blank lines and lines whose first non-blank character
// is "#" are ignored; blanks around the name and the value are dropped; UTF-8; LF or CRLF line ends.
// The file is $QUILLON_SETTINGS, default /etc/quillon/quillon.conf.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace platform::registry {

// The path of the settings file.
std::string settingsFilePath();

enum class ValueType { Text, Dword, Qword, Binary };

struct RegistryValue {
    std::wstring name;
    ValueType type = ValueType::Text;
    std::wstring text;           // Text
    uint64_t number = 0;         // Dword, Qword
    std::vector<uint8_t> bytes;  // Binary
};

enum class EnumStatus { Ok, NoMoreItems, Malformed, MoreData };

// The values of the key, read when it is opened. Not synchronised; one owner.
class RegistryKey {
public:
    // The key read from `path`; null when the file does not exist or cannot be read.
    static std::unique_ptr<RegistryKey> open(const std::string& path);
    // The program's key: the settings file of settingsFilePath(). The key path itself names no other
    // file: the program has one key.
    static std::unique_ptr<RegistryKey> openLocalMachine(const std::wstring& keyPath);

    // The value at `index` (0 upward). NoMoreItems after the last one; Malformed at the first line that
    // does not parse (description() says which and why); MoreData when the name does not fit
    // `nameCapacity` characters with its terminator or the data does not fit `dataCapacity` bytes
    // (text counted as UTF-16 with its terminator).
    EnumStatus enumValue(std::size_t index, std::size_t nameCapacity, std::size_t dataCapacity,
                         RegistryValue& out) const;
    // What is wrong with the first malformed line, e.g. "line 3: no '=' after the name"; empty when none.
    const std::string& description() const { return problem_; }

private:
    RegistryKey() = default;
    void parse(std::istream& in);

    std::vector<RegistryValue> values_;
    bool malformed_ = false;
    std::string problem_;
};

}  // namespace platform::registry
