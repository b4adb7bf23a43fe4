#include "convert/XmlDepth.h"

namespace bvclient {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's character classes: a name runs up to a blank, '/', '>', '?'; an attribute name also stops
// at '<', '=' and '!'.
bool isNameChar(char c) { return !isBlank(c) && c != '/' && c != '>' && c != '?' && c != '\0'; }
bool isAttributeNameChar(char c) { return isNameChar(c) && c != '<' && c != '=' && c != '!'; }

// One pass over the text. `at_` is where the reader would be; every step either moves it as the reader
// moves or reports that the reader stops there (false).
class DepthScan {
public:
    DepthScan(std::string_view text, int limit) : text_(text.substr(0, text.find('\0'))), limit_(limit) {}

    std::size_t firstTooDeep() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        for (;;) {
            if (depth_ == 0) {
                while (isBlank(peek())) ++at_;
                if (at_ == text_.size() || peek() != '<') return npos;  // the end, or "expected <"
                if (!node()) return tooDeepAt_;
            } else if (at_ == text_.size()) {
                return npos;  // "unexpected end of data"
            } else if (peek() != '<') {
                at_ = text_.find('<', at_);  // text (entities never span a '<')
                if (at_ == npos) return npos;
            } else if (peek(1) == '/') {
                if (!endTag()) return npos;
            } else if (!node()) {
                return tooDeepAt_;
            }
        }
    }

private:
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool startsWith(std::string_view word) const { return text_.compare(at_, word.size(), word) == 0; }

    // Moves past the first `end` from here; false when there is none.
    bool skipPast(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == npos) return false;
        at_ = found + end.size();
        return true;
    }

    // At a '<' that opens no end tag: a declaration, comment, CDATA section, processing instruction or
    // element. False when the reader stops here; tooDeepAt_ tells whether for an element too deep.
    bool node() {
        const std::size_t open = at_++;
        if (peek() == '?') {  // "<?xml ...?>" and other instructions alike; "<?>" closes nothing
            ++at_;
            return skipPast("?>");
        }
        if (peek() != '!') return element(open);
        if (startsWith("!--")) {
            at_ += 3;
            return skipPast("-->");
        }
        if (startsWith("![CDATA[")) {
            at_ += 8;
            return skipPast("]]>");
        }
        if (startsWith("!DOCTYPE") && isBlank(peek(8))) {
            at_ += 9;
            return doctype();
        }
        ++at_;
        return skipPast(">");  // any other "<!": up to its first '>', brackets or not
    }

    // The reader's DOCTYPE: '>' ends it outside square brackets; brackets nest.
    bool doctype() {
        while (at_ < text_.size() && peek() != '>') {
            if (peek() == '[') {
                int brackets = 1;
                for (++at_; brackets > 0; ++at_) {
                    if (at_ == text_.size()) return false;
                    if (peek() == '[') ++brackets;
                    if (peek() == ']') --brackets;
                }
            } else {
                ++at_;
            }
        }
        if (at_ == text_.size()) return false;
        ++at_;
        return true;
    }

    bool element(std::size_t open) {
        const std::size_t name = at_;
        while (isNameChar(peek())) ++at_;
        if (at_ == name) return false;
        skipBlanks();
        while (isAttributeNameChar(peek())) {
            while (isAttributeNameChar(peek())) ++at_;
            skipBlanks();
            if (peek() != '=') return false;
            ++at_;
            skipBlanks();
            const char quote = peek();
            if (quote != '"' && quote != '\'') return false;
            const std::size_t close = text_.find(quote, at_ + 1);
            if (close == npos) return false;
            at_ = close + 1;
            skipBlanks();
        }
        const bool empty = peek() == '/';
        if (empty) ++at_;
        if (peek() != '>') return false;
        ++at_;
        if (depth_ + 1 > limit_) {
            tooDeepAt_ = open;
            return false;
        }
        if (!empty) ++depth_;
        return true;
    }

    bool endTag() {
        at_ += 2;
        while (isNameChar(peek())) ++at_;
        skipBlanks();
        if (peek() != '>') return false;
        ++at_;
        --depth_;
        return true;
    }

    void skipBlanks() {
        while (isBlank(peek())) ++at_;
    }

    std::string_view text_;
    int limit_;
    std::size_t at_ = 0;
    int depth_ = 0;
    std::size_t tooDeepAt_ = npos;
};

}  // namespace

std::size_t firstTooDeep(std::string_view text, int limit) { return DepthScan(text, limit).firstTooDeep(); }

}  // namespace bvclient
