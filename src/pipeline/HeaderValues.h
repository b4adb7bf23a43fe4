#pragma once

#include <map>
#include <string>
#include <string_view>

namespace cgictl {

// Parameters of a header value, by name; a later duplicate replaces the earlier value.
using HeaderValsGet = std::map<std::string, std::string>;

// Fills `values` from a header value of the form `token; name=value; name="quoted value"`.
// Blanks may stand around each ";". A quoted value runs to the next double quote and may hold
// blanks and ";"; it is stored with its quotes (see stripQuotes). Parsing stops at the first
// place that does not fit; what was parsed before stays. Never fails.
void parseHeaderValues(HeaderValsGet& values, std::string_view headerValue);

// `text` without the blanks (space, tab, line ends, vertical tab, form feed) around it.
std::string_view trimBlanks(std::string_view text);

// `text` without one pair of surrounding double quotes; unchanged when it is not quoted.
// A lone double quote gives the empty text.
std::string stripQuotes(const std::string& text);

}  // namespace cgictl
