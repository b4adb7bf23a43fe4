#pragma once
// Decimal texts of numbers as the output forms write them.

#include <charconv>
#include <string>
#include <type_traits>

namespace bvclient {

// Appends the integer in decimal.
template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    static_assert(std::is_integral_v<Integer>);
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends the shortest decimal text that reads back as the same number (fixed or exponent notation,
// whichever is shorter: 3.14159265, 1e+20). Not-a-number and infinities give "nan", "inf", "-inf",
// which no JSON reader takes bare: callers quote them.
void appendReal(std::string& out, double value);
void appendReal(std::string& out, float value);

}  // namespace bvclient
