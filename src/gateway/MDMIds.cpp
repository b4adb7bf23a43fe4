/*
 * Reads numbers from request text in two ways: ids strictly, through decimalWithin, which raises
 * InvalidRequestError for a text that is not wholly a number in range, and flags leniently, where
 * some number always comes out.
 */
#include "gateway/MDMIds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "frame/Error.h"

namespace gateway {
namespace {

// The digits' value when the text is 1..maxDigits decimal digits no greater than `limit`.
int64_t decimalWithin(const std::string& text, size_t maxDigits, int64_t limit, const char* what) {
    // With at most 19 digits the value stays below 2^64, so strtoull cannot overflow and the
    // comparison with limit decides: "2147483648" has 10 digits but exceeds INT32_MAX and is
    // refused. Leading zeros count towards maxDigits.
    const bool digits = !text.empty() && text.size() <= maxDigits &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    errno = 0;
    const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE || value > static_cast<unsigned long long>(limit))
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                              << cgictl::Error::errinfo_message(std::string("Invalid ") + what));
    return static_cast<int64_t>(value);
}

}  // namespace

int32_t deviceIdOf(const std::string& text) {
    return static_cast<int32_t>(decimalWithin(text, 10, INT32_MAX, "deviceID: a 32-bit decimal number expected"));
}

int64_t packageIdOf(const std::string& text) {
    return decimalWithin(text, 19, INT64_MAX, "packageID: a 64-bit decimal number expected");
}

int32_t flagsOf(const std::string& text) {
    // strtoll itself stops at the 64-bit limits, then clamp narrows: "4294967297" gives
    // 2147483647, not the 1 that a plain cast would leave.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace gateway
