#pragma once

#include <functional>
#include <string_view>

namespace cgictl {

// Reads the name-value pairs of a FastCGI PARAMS stream or management record (each length in one byte, or in
// four with the high bit set) and calls `visit` with each pair in order, until it returns false. False when a
// length runs past `content`. Pure code.
bool readNameValuePairs(std::string_view content,
                        const std::function<bool(std::string_view name, std::string_view value)>& visit);

}  // namespace cgictl
