#pragma once
// Ids of mobile devices and enrollment packages read from request text. Only plain decimal digits
// within the id's range are an id: a prefix reading ("12abc" as 12, "abc" as 0) or a wrapped number
// would act on another device or package than the one named.

#include <cstdint>
#include <string>

namespace gateway {

// The device id: 1-10 decimal digits, at most 2147483647. cgictl::Error::InvalidRequestError otherwise.
int32_t deviceIdOf(const std::string& text);
// The package id: 1-19 decimal digits, at most 2^63 - 1. cgictl::Error::InvalidRequestError otherwise.
int64_t packageIdOf(const std::string& text);
// A flag value as the server's callers read it: leading blanks and a sign, then digits up to the first
// other character; no digits give 0; a value beyond 32 bits is held at the nearer limit.
int32_t flagsOf(const std::string& text);

}  // namespace gateway
