#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cgictl {

// What the request record needs of one accepted FastCGI request: its request variables and its
// body bytes. The connection manager implements it over the real FastCGI request; tests use a
// double, so the parsers never need a socket.
// Used by one thread at a time (the handler thread that builds the record).
class IRequestSource {
public:
    virtual ~IRequestSource() = default;

    // The value of the request variable `name` (e.g. "CONTENT_LENGTH", "HTTP_COOKIE"), or nullopt
    // when the web server did not send it. A present variable may be empty.
    virtual std::optional<std::string> variable(const std::string& name) const = 0;

    // Reads up to `size` body bytes into `buffer`. Returns the number read, which is less than
    // `size` only when the input has ended. An input that broke off (a malformed record, a failed or
    // timed-out read) raises cgictl::Error::InvalidRequestError: a body cut short is never parsed.
    virtual std::size_t readBody(char* buffer, std::size_t size) = 0;
};

}  // namespace cgictl
