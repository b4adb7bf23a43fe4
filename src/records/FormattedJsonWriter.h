#pragma once
// The formatted layout of the console's JSON answers, byte for byte what the browser side has
// always received:
//   - an object is "{", a line break, one member per line indented by four blanks per level,
//     members separated by "," at the line end, a line break and "}" at the object's own level;
//     arrays likewise with "[" and "]"; an empty container is the opening character, a line
//     break, the indentation of its level and the closing character;
//   - a member is "name" : value; a nested container opens on its member's line;
//   - strings follow appendJsonString (frame/JsonEscape.h), the program's one rule for JSON text:
//     '"', '\\', \b, \f, \n, \r, \t escaped; characters that are not printable (by a fixed Unicode
//     classification, never the process locale) as \u and four upper-case hex digits; characters
//     above U+FFFF as a \u-escaped UTF-16 surrogate pair; the rest as UTF-8; '/' not escaped;
//   - no line break after the last closing character.

#include "records/BVJson.h"

#include <iosfwd>
#include <string>

namespace bvjson {

// Appends `value` in the formatted layout, UTF-8 encoded, to `out`, whose room is first reserved
// from the size of the tree. Thread-safe for distinct outputs.
void writeFormatted(const Value& value, std::string& out);

// The same, written to `out`: straight into its string when its buffer is a StringAppendBuffer
// (frame/StringAppendBuffer.h), else piece by piece, so that the whole text is never held twice.
void writeFormatted(const Value& value, std::ostream& out);

// The formatted text of `value`.
std::string formattedText(const Value& value);

}  // namespace bvjson
