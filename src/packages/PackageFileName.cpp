/*
 * Splits, checks, cleans and rebuilds the dotted names of package files. splitPackageFileName only
 * cuts; isPackageFileName then judges the parts, so it has to pass before they are read by index.
 */
#include "packages/PackageFileName.h"

#include <algorithm>

namespace cgictl {

// The rest is pushed even when empty, so an empty name gives one empty part; "a.b.c.d.e.f.g" gives
// a, b, c, d, e and "f.g".
void splitPackageFileName(const std::string& fileName, std::vector<std::string>& parts) {
    std::size_t start = 0;
    for (int cut = 0; cut < kPackageNameParts - 1; ++cut) {
        const std::size_t dot = fileName.find('.', start);
        if (dot == std::string::npos) break;
        parts.push_back(fileName.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(fileName.substr(start));
}

bool isDecimalDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLinkId(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool isVServerIdText(const std::string& text) {
    // A lone "-" leaves empty text, which isDecimalDigits refuses.
    return isDecimalDigits(!text.empty() && text[0] == '-' ? text.substr(1) : text);
}

bool isPackageFileName(const std::vector<std::string>& parts) {
    // The count is tested first because the indexed reads after it need all six parts.
    return parts.size() == kPackageNameParts && isLinkId(parts[kLinkIdPart]) && isDecimalDigits(parts[kSizePart]) &&
           isVServerIdText(parts[kVServerIdPart]) && isDecimalDigits(parts[kExecIdPart]) &&
           isDecimalDigits(parts[kDatePart]) && !parts[kNamePart].empty() &&
           bareName(parts[kNamePart]) == parts[kNamePart];
}

std::string bareName(const std::string& name) {
    std::string bare = name;
    for (char& c : bare) {
        // As a signed char, bytes from 0x80 up would be negative and fall under 0x20; the cast
        // keeps them unchanged in the name.
        const unsigned char code = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || code < 0x20 || code == 0x7F) c = '_';
    }
    return bare;
}

std::string joinPackageFileName(const std::vector<std::string>& parts) {
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) name += '.';
        name += parts[i];
    }
    return name;
}

}  // namespace cgictl
