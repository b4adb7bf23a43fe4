#pragma once
// Numbers that the program wrote as text itself (file-name parts, request values it set), read back at their
// full width. Pure; thread-safe.

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

// `text` as a signed 64-bit number when it is an optional "-" and decimal digits, nothing else (no blank, no
// "+"), within the 64-bit range; none otherwise.
boost::optional<std::int64_t> decimalInt64(const std::string& text);
