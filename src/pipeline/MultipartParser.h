#pragma once

#include <cstddef>
#include <string_view>

namespace cgictl {

struct CGI;

// The longest boundary a multipart body may have (as the MIME rules allow): the search for delimiters
// costs the boundary's length at every byte of the body in the worst case.
inline constexpr std::size_t kMaxBoundaryLength = 70;

// Appends one value per named part of a multipart/form-data `body` to `record`, in order.
// The boundary comes from `contentType` (quoted or not); without one, with one longer than
// kMaxBoundaryLength, or without delimiters, the body adds nothing. The line end before each delimiter (CR LF, LF or
// CR) is not part of the value; every other byte is, NUL included. Text before the first and after the last delimiter
// is ignored. Never fails.
void parseMultipartBody(CGI& record, std::string_view body, std::string_view contentType);

// Appends the content of one part (the bytes between a delimiter and the line end before the
// next) under the name of its Content-Disposition header; a part without a name adds nothing.
// Head and content are split at the first empty line, whatever its line ends.
void parseMultipartPart(CGI& record, std::string_view part);

}  // namespace cgictl
