#pragma once
// The formatted layout of the console's JSON answers, byte for byte what the browser side has
// always received:
//   - an object is "{", a line break, one member per line indented by four blanks per level,
//     members separated by "," at the line end, a line break and "}" at the object's own level;
//     arrays likewise with "[" and "]"; an empty container is the opening character, a line
//     break, the indentation of its level and the closing character;
//   - a member is "name" : value; a nested container opens on its member's line;
//   - strings escape '"', '\\', \b, \f, \n, \r, \t; other non-printable characters are written as
//     \u and four upper-case hex digits (see isPrintable); characters above U+FFFF are written as
//     a \u-escaped UTF-16 surrogate pair; everything else is written as UTF-8; '/' is not escaped;
//   - no line break after the last closing character.

#include "console/BVJson.h"

#include <string>

namespace bvjson {

// Whether a character is written as it is. Fixed, independent of the process locale: not
// printable are the C0 and C1 controls (U+0000-U+001F, U+007F-U+009F), surrogate code points,
// U+FFFE, U+FFFF and everything above U+FFFF (escaped as a pair) or outside Unicode.
bool isPrintable(char32_t c);

// Appends `value` in the formatted layout, UTF-8 encoded, to `out`. A code point outside Unicode
// is written as \uFFFD. Thread-safe for distinct outputs.
void writeFormatted(const Value& value, std::string& out);

// The formatted text of `value`.
std::string formattedText(const Value& value);

}  // namespace bvjson
