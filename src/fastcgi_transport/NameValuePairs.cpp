/*
 * Walks the content with one offset that moves past both lengths, then past name and value. The
 * views handed to the visitor point into the caller's bytes and are valid only as long as those.
 */
#include "fastcgi_transport/NameValuePairs.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace cgictl {

namespace {

std::optional<std::size_t> readLength(std::string_view content, std::size_t& at) {
    if (at >= content.size()) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(content[i]); };
    if ((byte(at) & 0x80) == 0) {
        return byte(at++);
    }
    if (content.size() - at < 4) {
        return std::nullopt;
    }
    // The high bit only marks the four-byte form and is masked off: 80 00 01 00 (hex) is 256.
    const std::size_t length = (std::size_t{byte(at)} & 0x7f) << 24 | std::size_t{byte(at + 1)} << 16 |
                               std::size_t{byte(at + 2)} << 8 | byte(at + 3);
    at += 4;
    return length;
}

}  // namespace

bool readNameValuePairs(std::string_view content,
                        const std::function<bool(std::string_view name, std::string_view value)>& visit) {
    std::size_t at = 0;
    while (at < content.size()) {
        const std::optional<std::size_t> nameLength = readLength(content, at);
        const std::optional<std::size_t> valueLength = nameLength ? readLength(content, at) : std::nullopt;
        // Comparing with what is left, rather than adding lengths to the offset, keeps huge
        // lengths from wrapping; the offset never exceeds the size here.
        if (!valueLength || content.size() - at < *nameLength || content.size() - at - *nameLength < *valueLength) {
            return false;
        }
        const std::string_view name = content.substr(at, *nameLength);
        const std::string_view value = content.substr(at + *nameLength, *valueLength);
        at += *nameLength + *valueLength;
        // A visitor's stop counts as success, and the pairs after it stay unchecked.
        if (!visit(name, value)) {
            return true;
        }
    }
    return true;
}

}  // namespace cgictl
