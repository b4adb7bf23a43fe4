#pragma once
// The formatted layout of the console's JSON answers, byte for byte what the browser side has
// always received:
//   - an object is "{", a line break, one member per line indented by four blanks per level (levels
//     deeper than the 32nd indented as the 32nd),
//     members separated by "," at the line end, a line break and "}" at the object's own level;
//     arrays likewise with "[" and "]"; an empty container is the opening character, a line
//     break, the indentation of its level and the closing character;
//   - a member is "name" : value; a nested container opens on its member's line;
//   - strings follow appendJsonString (frame/JsonEscape.h), the program's one rule for JSON text:
//     '"', '\\', \b, \f, \n, \r, \t escaped; characters that are not printable (by a fixed Unicode
//     classification, never the process locale) as \u and four upper-case hex digits; characters
//     above U+FFFF as a \u-escaped UTF-16 surrogate pair; the rest as UTF-8; '/' not escaped;
//   - no line break after the last closing character.

#include "records/BVJson.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace bvjson {

// Writes the formatted layout step by step, for answers too large to be built as a tree first.
// The caller opens and closes containers and names each member of an object before its value; an
// array's elements are placed by the values themselves. Not thread-safe; one answer per writer.
class FormattedWriter {
public:
    // Appends to `out`, which must outlive the writer.
    explicit FormattedWriter(std::string& out);
    // Writes to `out`: straight into its string when its buffer is a StringAppendBuffer
    // (frame/StringAppendBuffer.h), else in pieces of about 64 KiB as they are made, so that the
    // whole text is never held twice. Call finish() when done.
    explicit FormattedWriter(std::ostream& out);
    FormattedWriter(const FormattedWriter&) = delete;
    FormattedWriter& operator=(const FormattedWriter&) = delete;

    void openObject();
    void openArray();
    // Closes the innermost open container.
    void close();
    // The next member of the open object is `name`; its value follows.
    void member(const wchar_t* name, std::size_t length);
    void member(const std::wstring& name) { member(name.data(), name.size()); }
    void string(const wchar_t* text, std::size_t length);
    void string(const std::wstring& text) { string(text.data(), text.size()); }
    // A string value given as the literal quoted() made of it.
    void quotedString(const char* literal, std::size_t length);
    // Any value, containers with all they hold.
    void value(const Value& v);
    // Room for `bytes` more of text, when writing straight into a string.
    void reserve(std::size_t bytes);
    // The bytes written so far.
    std::size_t written() const { return flushed_ + out_.size() - start_; }
    // Hands what is left to the stream; nothing when writing straight into a string.
    void finish();

private:
    struct Level {
        bool array;
        std::size_t items;
    };
    void open(char opening, bool array);
    void beginValue();
    void separate(Level& level);
    void indent(std::size_t depth);
    void number(const Value& v);
    void maybeFlush();

    std::string piece_;
    std::string& out_;
    std::ostream* sink_ = nullptr;
    std::size_t start_;
    std::size_t flushed_ = 0;
    std::vector<Level> levels_;
};

// Appends the string literal (quotes included) that FormattedWriter::string writes of `text`.
void quoted(const wchar_t* text, std::size_t length, std::string& out);

// Appends `value` in the formatted layout, UTF-8 encoded, to `out`, whose room is first reserved
// from the size of the tree. Thread-safe for distinct outputs.
void writeFormatted(const Value& value, std::string& out);

// The same, written to `out`: straight into its string when its buffer is a StringAppendBuffer
// (frame/StringAppendBuffer.h), else piece by piece, so that the whole text is never held twice.
void writeFormatted(const Value& value, std::ostream& out);

// The formatted text of `value`.
std::string formattedText(const Value& value);

}  // namespace bvjson
