#pragma once
// Splitting and the text of the last system error. Thread-safe.

#include <string>
#include <vector>

// The maximal runs of characters not in `delimiters`, in order; never an empty token.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);

// The text of the calling thread's errno, or "No error message has been recorded" when it is 0.
std::string lastErrorText();
