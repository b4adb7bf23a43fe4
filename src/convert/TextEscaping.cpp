#include "convert/TextEscaping.h"

namespace bvclient {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendControlEscape(std::string& out, char32_t c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  out += "\\u00";
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

// Writes the text; each ASCII character for which `needsEscape` holds goes to `escape`, the rest is
// copied, runs of plain ASCII in one piece.
template <typename NeedsEscape, typename Escape>
void appendEscaped(std::string& out, std::wstring_view text, NeedsEscape needsEscape, Escape escape) {
  size_t runStart = 0;
  auto flushRun = [&](size_t end) {
    if (end == runStart) return;
    size_t old = out.size();
    out.resize(old + (end - runStart));
    char* dest = &out[old];
    for (size_t i = runStart; i < end; ++i) *dest++ = static_cast<char>(text[i]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c < 0x80 && !needsEscape(c)) continue;
    flushRun(i);
    if (c >= 0x80) {
      appendUtf8(out, c);
    } else {
      escape(out, c);
    }
    runStart = i + 1;
  }
  flushRun(text.size());
}

bool isJsonSpecial(char32_t c) { return c == '"' || c == '\\' || c < 0x20; }

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendJsonText(std::string& out, std::wstring_view text) {
  appendEscaped(out, text, isJsonSpecial, [](std::string& o, char32_t c) {
    if (c == '"') {
      o += "&quot;";
    } else if (c == '\\') {
      o += "\\\\";
    } else {
      appendControlEscape(o, c);
    }
  });
}

void appendJsonName(std::string& out, std::wstring_view name) {
  appendEscaped(out, name, isJsonSpecial, [](std::string& o, char32_t c) {
    if (c == '"') {
      o += "\\\"";
    } else if (c == '\\') {
      o += "\\\\";
    } else {
      appendControlEscape(o, c);
    }
  });
}

void appendXmlText(std::string& out, std::wstring_view text) {
  auto isXmlSpecial = [](char32_t c) { return c == '"' || c == '&' || c == '<' || c == '>'; };
  appendEscaped(out, text, isXmlSpecial, [](std::string& o, char32_t c) {
    switch (c) {
      case '"': o += "&quot;"; break;
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      default: o += "&gt;"; break;
    }
  });
}

std::string escapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

void unescapeQuotes(std::wstring& text) {
  static constexpr std::wstring_view kQuot = L"&quot;";
  size_t found = text.find(kQuot);
  if (found == std::wstring::npos) return;
  size_t write = found;
  size_t read = found;
  while (read < text.size()) {
    if (text.compare(read, kQuot.size(), kQuot) == 0) {
      text[write++] = L'"';
      read += kQuot.size();
    } else {
      text[write++] = text[read++];
    }
  }
  text.resize(write);
}

}  // namespace bvclient
