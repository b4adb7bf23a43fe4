#pragma once

#include <string>
#include <string_view>

namespace cgictl {

struct CGI;

// Decodes one form field into `target` (cleared first): "%" and two hexadecimal digits become that
// byte (0 included), "+" becomes a blank, every other byte - a "%" without two digits after it too -
// is kept.
void decodeFormField(const char* first, const char* end, std::string& target);

// Appends the pairs of `text`, up to its first NUL byte, to `record` in order. Pairs are separated
// by "&"; a pair's name runs to its first "=", the value is everything after it (so "a=b=c" gives
// a = "b=c"); "a" and "a=" give a an empty value. Segments without a name ("", "=v") are skipped.
// Names and values are split before decoding, so "%26" and "%3D" stay inside them. Never fails.
// Linear in the length of `text`.
void parseUrlEncoded(std::string_view text, CGI& record);

}  // namespace cgictl
