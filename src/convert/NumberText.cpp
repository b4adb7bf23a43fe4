/*
 * Formats reals with std::to_chars, whatever the locale, and appends them.
 */
#include "convert/NumberText.h"

namespace bvclient {

void appendReal(std::string& out, double value) {
    // The longest double text has 24 characters (-2.2250738585072014e-308), so the conversion
    // always fits.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Widened to double, 0.1f would print as 0.10000000149011612, not 0.1.
void appendReal(std::string& out, float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace bvclient
