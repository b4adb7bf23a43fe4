/*
 * Parses in 64 bits, then clamps: "3000000000" gives 2147483647, and "12ab" gives 12.
 */
#include "gateway/DecimalText.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

int32_t decimalLong(const std::string& text) {
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);  // saturates at its own limits
    return static_cast<int32_t>(
        std::clamp<long long>(parsed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
