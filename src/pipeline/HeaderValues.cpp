/*
 * Parses header values such as `form-data; name="a;b"` into a map and offers the trimming and
 * unquoting that go with it. parseHeaderValues drives a small reader whose position only moves
 * forward, and an empty piece from the reader tells it to stop.
 */
#include "pipeline/HeaderValues.h"

namespace cgictl {

namespace {

// Compares plain characters, so neither the locale nor bytes above 127 change the result.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads headers one element at a time; every read advances past what it took or takes nothing.
class HeaderValueReader {
public:
    explicit HeaderValueReader(std::string_view text) : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // One or more bytes other than ";", "=", a double quote or white space.
    std::string_view token() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != ';' && text_[pos_] != '=' &&
               text_[pos_] != '"') {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    // A token, or a quoted text with its quotes; empty when neither fits.
    std::string_view value() {
        if (pos_ >= text_.size() || text_[pos_] != '"') return token();
        const std::size_t close = text_.find('"', pos_ + 1);
        // Without a closing quote nothing is taken, and the empty result ends the parsing. An
        // empty quoted value `""` still counts, since its quotes are part of the view.
        if (close == std::string_view::npos) return {};
        const std::string_view quoted = text_.substr(pos_, close + 1 - pos_);
        pos_ = close + 1;
        return quoted;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

void parseHeaderValues(HeaderValsGet& values, std::string_view headerValue) {
    HeaderValueReader reader(headerValue);
    reader.skipSpace();
    // The leading token is required but not stored.
    if (reader.token().empty()) return;
    for (;;) {
        reader.skipSpace();
        if (!reader.take(';')) return;
        reader.skipSpace();
        const std::string_view name = reader.token();
        // No blanks may stand around "=": `a =1` stops here.
        if (name.empty() || !reader.take('=')) return;
        const std::string_view value = reader.value();
        if (value.empty()) return;
        values[std::string(name)] = std::string(value);
    }
}

std::string stripQuotes(const std::string& text) {
    // A lone quote is both front and back, hence the length test before subtracting 2.
    if (!text.empty() && text.front() == '"' && text.back() == '"') {
        return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
    }
    return text;
}

std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // The view points into the caller's text and must not outlive it.
    return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

}  // namespace cgictl
