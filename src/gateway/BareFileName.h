#pragma once
// Names that may only name a file inside a given folder. Pure; thread-safe.

#include <string>

namespace gateway {

// True for a non-empty name that is neither "." nor ".." and holds no "/" and no NUL.
bool isBareFileName(const std::wstring& name);

}  // namespace gateway
