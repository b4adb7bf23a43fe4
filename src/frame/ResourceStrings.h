#pragma once
// The program's compiled-in string table (ids 101 to 104: display names of the server tasks the console
// creates). Thread-safe.

#include <string>

// Raises std::runtime_error "no string resource with ID=<id>" for an id the table does not hold.
void loadResourceString(unsigned id, std::wstring& out);
std::wstring getResourceString(unsigned id);
