#pragma once
// The names of published package files: six parts joined by ".",
//   <link id>.<size>.<vServerId>.<execId>.<date>.<name>
// where the link id is the MD5 (32 upper-case hexadecimal digits) of the last four parts joined by ".",
// the size is "0" while the file is being written, and the name may hold dots of its own.
// Every function here is pure and thread-safe.

#include <string>
#include <vector>

namespace cgictl {

enum PackageNamePart {
    kLinkIdPart = 0,
    kSizePart = 1,
    kVServerIdPart = 2,
    kExecIdPart = 3,
    kDatePart = 4,
    kNamePart = 5,
    kPackageNameParts = 6
};

// Appends the parts of `fileName` to `parts`: cut at its first five dots, the sixth part being everything after
// the fifth dot. A name with fewer than five dots gives fewer than six parts.
void splitPackageFileName(const std::string& fileName, std::vector<std::string>& parts);

// Whether `parts` are those of a published package file: six parts, a link id, a size of digits, a
// virtual-server id (optional "-" and digits), an execId of digits, a date of digits and a bare, non-empty name.
bool isPackageFileName(const std::vector<std::string>& parts);

// One or more decimal digits, nothing else.
bool isDecimalDigits(const std::string& text);
// Exactly 32 characters 0-9, A-F.
bool isLinkId(const std::string& text);
// A virtual-server id as the requests carry it: optional "-", then digits.
bool isVServerIdText(const std::string& text);

// `name` with "/", "\" and control characters (below 0x20 and 0x7F) replaced by "_": a name that stays one
// file name inside its folder and one header value.
std::string bareName(const std::string& name);

// The parts joined by ".".
std::string joinPackageFileName(const std::vector<std::string>& parts);

}  // namespace cgictl
