/*
 * Copies a path part by part, split at slashes, and shortens the parts shaped like a session id.
 */
#include "appfolder/TraceablePath.h"

#include <algorithm>

namespace cgictl {
namespace {

constexpr std::size_t kSessionIdLength = 32;
constexpr std::size_t kShownLength = 4;

// The length is compared first, so the caller can take four characters of a match without passing
// its end.
bool isSessionId(std::string::const_iterator begin, std::string::const_iterator end) {
    return static_cast<std::size_t>(end - begin) == kSessionIdLength &&
           std::all_of(begin, end, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string traceablePath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    auto part = path.begin();
    for (;;) {
        const auto partEnd = std::find(part, path.end(), '/');
        if (isSessionId(part, partEnd)) {
            shown.append(part, part + kShownLength);
            shown += "\xe2\x80\xa6";
        } else {
            shown.append(part, partEnd);
        }
        // Checked before stepping over the slash; a trailing slash leaves one empty last part,
        // copied as nothing.
        if (partEnd == path.end()) {
            return shown;
        }
        shown += '/';
        part = partEnd + 1;
    }
}

}  // namespace cgictl
