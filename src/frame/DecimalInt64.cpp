/*
 * Reads decimal text through std::from_chars, which does not depend on the locale.
 */
#include "frame/DecimalInt64.h"

#include <charconv>

boost::optional<std::int64_t> decimalInt64(const std::string& text) {
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    // Empty or overflowing text sets ec; "12x" is caught only by ptr stopping before end.
    if (read.ec != std::errc() || read.ptr != end) return boost::none;
    return value;
}
