/*
 * Converts between UTF-8 and wide strings by way of cctool, after checking the length up to the
 * first zero character; the by-value forms wrap the two that fill `out`.
 */
#include "frame/TextConversion.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "cctool/Conversion.h"
#include "cctool/Utf8.h"

namespace {

constexpr std::size_t kMaxLength = 2147483646;
// Conversions stop at the first zero character, as the C-string forms do.
template <class Text>
std::size_t textEnd(const Text& text) {
    // find gives npos when there is no zero character, and min turns that into the full size;
    // "ab", a zero and "cd" give 2.
    return std::min(text.find(typename Text::value_type()), text.size());
}

}  // namespace

void convertUtf8ToWide(const std::string& text, std::wstring& out) {
    // Cleared before the length check, so `out` is empty if that check raises.
    out.clear();
    const std::size_t end = textEnd(text);
    if (end > kMaxLength) {
        throw std::runtime_error("failed getting src string length for conversion");
    }
    // The view limits the conversion to the part before the zero without copying it.
    out = cctool::wideFromUtf8(std::string_view(text.data(), end));
}

void convertWideToUtf8(const std::wstring& text, std::string& out) {
    if (textEnd(text) > kMaxLength) {
        throw std::runtime_error("failed getting src wstring length for conversion");
    }
    out = cctool::conv_to_char(text);
}

std::wstring toWide(const std::string& text) {
    std::wstring out;
    convertUtf8ToWide(text, out);
    return out;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    convertWideToUtf8(text, out);
    return out;
}
