#pragma once

#include <cstdint>
#include <string>

namespace cgictl {

class IRequestSource;

// The declared body length exceeds the body-size limit. Private to the request record, which
// catches it and marks itself tooLarge.
struct TooLargeRequestException {};

// Fills `body` with the request body, exactly the bytes that arrived (NUL bytes included).
// CONTENT_LENGTH absent, empty or 0: empty body, nothing read. A length above `limit` logs an Error
// line and raises TooLargeRequestException without reading. A body that ends early keeps what
// arrived (with a Warning line).
// Raises boost::bad_lexical_cast when CONTENT_LENGTH is not a decimal number and
// cgictl::Error::InvalidRequestError when it is negative or does not fit in 32 bits.
void readRequestBody(std::string& body, IRequestSource& request, std::int32_t limit);

}  // namespace cgictl
