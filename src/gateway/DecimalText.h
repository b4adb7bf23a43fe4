#pragma once
// Numbers in request text, read as the C library's strtol reads them into a 32-bit long: leading
// blanks, an optional sign, the leading digits; 0 when no digit comes first; a value beyond the 32-bit
// range gives the nearest limit. Pure; thread-safe.

#include <cstdint>
#include <string>

int32_t decimalLong(const std::string& text);
