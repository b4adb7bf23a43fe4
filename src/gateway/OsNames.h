#pragma once
// Display names of a host's operating system, worked out from its type flags, platform type and
// version numbers. Pure functions over a read-only table; thread-safe.

#include <cstdint>
#include <string>

extern const wchar_t* const OsNames[29];

// Index into OsNames, or -1 for no known system.
int OsNameIndex(uint32_t typeFlags, uint32_t platform, uint32_t major, uint32_t minor);
// OsNames at the index; an empty text for an index above 28 (-1 included, read as unsigned).
std::wstring OsNameByIndex(uint32_t index);
// Whether any of the server bits 0x8000, 0x80, 0x10 and 0x08 is set.
bool OsTypeIsServer(uint32_t typeFlags);
