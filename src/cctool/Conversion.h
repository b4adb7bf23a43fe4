#pragma once

#include <ostream>
#include <string>

namespace cctool {

// Wide text to the narrow system code page, which is UTF-8 here. Code points that UTF-8
// cannot carry (surrogates, values above U+10FFFF) become U+FFFD; that is not a failure.
// The text ends at its first zero character; a null pointer gives an empty text.
std::string conv_to_char(const wchar_t* text);
std::string conv_to_char(const std::wstring& text);

}  // namespace cctool

// Wide text on a narrow stream, converted by conv_to_char; a null pointer writes nothing.
// Declared at global scope: code inside a namespace that declares its own operator<< reaches
// these with `using ::operator<<;`.
std::ostream& operator<<(std::ostream& stream, const std::wstring& text);
std::ostream& operator<<(std::ostream& stream, const wchar_t* text);
