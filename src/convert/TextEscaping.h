#pragma once
// Escaping of wide texts as the output forms write them, and the reader's undoing of it.
//
// Every appender converts wide text (UTF-32) to UTF-8 as it goes; a code point that UTF-8 cannot carry
// (a surrogate, a value above U+10FFFF) becomes U+FFFD. They write the whole view, NULs included, or
// stop at its first NUL, as the text of a BSTR does.

#include <string>
#include <string_view>

namespace bvclient {

// Where the text that an appender writes ends.
enum class TextEnd { View, FirstNul };

// Text values of the JSON forms: a double quote becomes "&quot;" (the form the browser reads back),
// a backslash and control characters become JSON escapes, so the result is always a valid JSON string body.
void appendJsonText(std::string& out, std::wstring_view text, TextEnd end = TextEnd::View);

// Item names of the JSON forms: standard JSON escapes (\" and \\ included), so the name reads back as is.
void appendJsonName(std::string& out, std::wstring_view name, TextEnd end = TextEnd::View);

// Texts and names of the plist form: the double quote as "&quot;", and "&", "<", ">" as character
// references, so the document stays well-formed XML and reads back to the same text. Characters that
// XML 1.0 cannot carry at all (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// become U+FFFD.
void appendXmlText(std::string& out, std::wstring_view text, TextEnd end = TextEnd::View);

// Narrow text with every double quote replaced by "&quot;".
std::string escapeQuotes(std::string_view text);

// Replaces every "&quot;" in the text by a double quote, undoing what the JSON forms write.
void unescapeQuotes(std::wstring& text);

}  // namespace bvclient
