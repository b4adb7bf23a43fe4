#pragma once

#include <string>

// Appends `text` as a JSON string literal (with its quotes) in UTF-8: \" \\ \b \f \n \r \t; printable
// characters of any script as they are; every other UTF-16 unit as \uXXXX (upper-case), so characters
// above U+FFFF become a surrogate-pair escape. The slash is not escaped. Thread-safe.
void appendJsonString(std::string& out, const std::wstring& text);
