#pragma once
// The four output forms of the COM-to-text writer: each is a stateless set of token slots that supply
// every piece of punctuation, whitespace and markup; the writer (ComToFormat.h) is the same for all.

#include <string>
#include <string_view>

#include "convert/DateConversion.h"
#include "convert/NumberText.h"
#include "convert/TextEscaping.h"
#include "frame/IndentDepth.h"

namespace bvclient {

// Appends a token; the forms' tokens are constants, so the branches fold away.
inline void appendToken(std::string& out, std::string_view token) {
    if (token.size() == 1) {
        out.push_back(token[0]);
    } else if (!token.empty()) {
        out.append(token.data(), token.size());
    }
}

// Compact JSON: no blank and no line break anywhere.
struct CompactJSONFormat {
    static constexpr std::string_view documentBegin = "";
    static constexpr std::string_view documentEnd = "";
    static constexpr std::string_view newline = "";
    static void indent(std::string&, unsigned) {}
    static constexpr std::string_view objectOpen = "{";
    static constexpr std::string_view objectClose = "}";
    static constexpr std::string_view arrayOpen = "[";
    static constexpr std::string_view arrayClose = "]";
    static constexpr std::string_view keyOpen = "\"";
    static constexpr std::string_view keyClose = "\":";
    static constexpr std::string_view separator = ",";
    static constexpr std::string_view stringOpen = "\"";
    static constexpr std::string_view stringClose = "\"";
    static constexpr std::string_view integerOpen = "";
    static constexpr std::string_view integerClose = "";
    static constexpr std::string_view realOpen = "";
    static constexpr std::string_view realClose = "";
    static constexpr std::string_view dateOpen = "\"";
    static constexpr std::string_view dateClose = "\"";
    static constexpr std::string_view dataOpen = "\"";
    static constexpr std::string_view dataClose = "\"";
    static constexpr std::string_view trueToken = "true";
    static constexpr std::string_view falseToken = "false";
    static constexpr std::string_view typeNameToken(std::string_view) { return {}; }

    static void appendName(std::string& out, std::wstring_view name, TextEnd end) { appendJsonName(out, name, end); }
    static void appendText(std::string& out, std::wstring_view text, TextEnd end = TextEnd::View) {
        appendJsonText(out, text, end);
    }
    // Unix seconds of the date's fields read as local time.
    static void appendDateText(std::string& out, DATE, const SYSTEMTIME& fields) {
        appendInteger(out, systemTimeToUnixTime(fields));
    }
};

// Makes the indentation of a level: two blanks per level down to kMaxIndentDepth, no more below.
inline void makeIndent(std::string& out, unsigned level) { out.append(2 * indentLevel(level), ' '); }

// Indented JSON: the compact tokens with line feeds and indentation.
struct IndentedJSONFormat : CompactJSONFormat {
    static constexpr std::string_view newline = "\n";
    static void indent(std::string& out, unsigned level) { makeIndent(out, level); }
};

// Typed JSON: the indented layout, with the value's type name ahead of texts, dates, characters,
// unsigned 32-bit numbers and byte data, inside the string's quotes, so the reader can restore the type.
struct TypedJSONFormat : IndentedJSONFormat {
    static constexpr std::string_view typeNameToken(std::string_view typeName) { return typeName; }
    // The exact OLE day number, so that a date reads back to the same value whatever the local zone
    // (Unix seconds of local fields cannot: the reader takes a number after the type name as a day).
    static void appendDateText(std::string& out, DATE day, const SYSTEMTIME&) { appendReal(out, day); }
};

// Property-list XML 1.0.
struct PlistFormat {
    static constexpr std::string_view documentBegin =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">";
    static constexpr std::string_view documentEnd = "</plist>";
    static constexpr std::string_view newline = "\n";
    static void indent(std::string& out, unsigned level) { makeIndent(out, level); }
    static constexpr std::string_view objectOpen = "<dict>";
    static constexpr std::string_view objectClose = "</dict>";
    static constexpr std::string_view arrayOpen = "<array>";
    static constexpr std::string_view arrayClose = "</array>";
    static constexpr std::string_view keyOpen = "<key>";
    static constexpr std::string_view keyClose = "</key>";
    static constexpr std::string_view separator = "";
    static constexpr std::string_view stringOpen = "<string>";
    static constexpr std::string_view stringClose = "</string>";
    static constexpr std::string_view integerOpen = "<integer>";
    static constexpr std::string_view integerClose = "</integer>";
    static constexpr std::string_view realOpen = "<real>";
    static constexpr std::string_view realClose = "</real>";
    static constexpr std::string_view dateOpen = "<date>";
    static constexpr std::string_view dateClose = "</date>";
    static constexpr std::string_view dataOpen = "<data>";
    static constexpr std::string_view dataClose = "</data>";
    static constexpr std::string_view trueToken = "<true/>";
    static constexpr std::string_view falseToken = "<false/>";
    static constexpr std::string_view typeNameToken(std::string_view) { return {}; }

    static void appendName(std::string& out, std::wstring_view name, TextEnd end) { appendXmlText(out, name, end); }
    static void appendText(std::string& out, std::wstring_view text, TextEnd end = TextEnd::View) {
        appendXmlText(out, text, end);
    }
    // The date's own fields with a trailing Z, as configuration profiles carry them.
    static void appendDateText(std::string& out, DATE, const SYSTEMTIME& fields) { out += formatIsoTime(fields); }
};

}  // namespace bvclient
