#pragma once
// UTF-8 (request and answer text) to and from wide text (COM text and paths; UTF-32 here).
// The input ends at its first zero character. Malformed UTF-8 and code points that cannot be encoded
// (surrogates, values above U+10FFFF) become U+FFFD; that is not a failure. Thread-safe.

#include <string>

void convertUtf8ToWide(const std::string& text, std::wstring& out);
void convertWideToUtf8(const std::wstring& text, std::string& out);
std::wstring toWide(const std::string& text);
std::string toUtf8(const std::wstring& text);
