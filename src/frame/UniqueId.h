#pragma once
// Identifiers for sessions and for the names of server tasks and reports. Thread-safe.

#include <string>

// 32 upper-case hexadecimal digits from 128 bits of the OpenSSL random generator: unpredictable and
// unique in practice. The seed is accepted for the callers' sake and does not enter the result.
// Raises std::runtime_error when the generator cannot deliver.
std::string makeUniqueId(const std::string& seed);
std::string newUniqueId(const std::string& seed);
