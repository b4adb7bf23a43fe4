/*
 * Parses a parenthesised prefix filter into a flat vector of nodes and tests records against it.
 * FilterParser resolves attribute names to record positions while it reads, so matching needs no
 * names. A caller parses once, makes a Clock from the same filter with clockAt, and passes it to
 * matches for the records to be tested at that moment. matches walks the nodes from index 0 and
 * picks the kind of comparison from the operand and from the type of the record's value. Texts
 * compare without regard to case, since both sides are lowercased.
 */
#include "orvoaut/server/FilterLanguage.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cwctype>
#include <limits>

#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {

// Works in whole seconds because a time of day is a binary fraction of a day and seldom exact;
// rounding lets equal moments compare equal. For example 1.5 days give 129600.
int64_t oleSecondsOf(double oleDate) { return std::llround(oleDate * 86400.0); }

// The result is in local time, as the fields come from localtime_r. The year is narrowed to 16
// bits, so clockAt clamps the moment before it calls this.
double oleDateOfEpoch(int64_t epochSeconds) {
    const time_t t = static_cast<time_t>(epochSeconds);
    struct tm local {};
    localtime_r(&t, &local);
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    st.wDay = static_cast<uint16_t>(local.tm_mday);
    st.wHour = static_cast<uint16_t>(local.tm_hour);
    st.wMinute = static_cast<uint16_t>(local.tm_min);
    st.wSecond = static_cast<uint16_t>(local.tm_sec);
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

namespace {

std::wstring foldedText(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Whether `text` matches `pattern`, whose "*" stands for any run of characters. Backtracks to the last
// "*" only, so the time stays within length(text) * length(pattern).
bool wildcardMatch(const std::wstring& text, const std::wstring& pattern) {
    // Tracing "abab" against "*ab": the star first stands for nothing and "ab" matches, but text
    // remains, so the star takes one character more, fails on "b", takes another and matches the
    // final "ab".
    size_t t = 0, p = 0;
    size_t starAt = std::wstring::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            // Tested before the literal comparison, so that a star in the pattern is a wildcard
            // even where the text has a star too.
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::wstring::npos) {
            // The star swallows one more character and the pattern resumes just after it.
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The text is used up; the match holds only if nothing but stars was left of the pattern.
    return p == pattern.size();
}

}  // namespace

// Recursive descent over the text; every node goes into the filter's node vector.
class FilterParser {
public:
    // Only references are kept, so the text, the slots and the filter must outlive the parser.
    FilterParser(const std::wstring& text, const AttributeSlots& slots, Filter& out)
        : text_(text), slots_(slots), out_(out) {}

    void parseAll() {
        blanks();
        if (at_ == text_.size()) return;  // an empty filter matches everything
        parseFilter(0);
        blanks();
        // One filter spans the whole text: "(a=1)(b=2)" is refused here and has to be written as
        // "(&(a=1)(b=2))".
        if (at_ != text_.size()) fault("text after the end of the filter");
    }

private:
    // Bounds the recursion of the parser and also that of the walk in matches, which follows the
    // same nesting. The outermost filter has depth 0, so depth 64 is still accepted.
    static constexpr int kMaxDepth = 64;

    size_t parseFilter(int depth) {
        if (depth > kMaxDepth) fault("filter nested too deeply");
        expect(L'(');
        blanks();
        // The place is taken before any child is parsed, so a parent precedes its children and the
        // root is node 0, where matches and equalityKey look for it. "(&(a=1)(b=2))" gives the And
        // at 0 and its children at 1 and 2.
        const size_t index = out_.nodes_.size();
        out_.nodes_.emplace_back();
        if (peek() == L'&' || peek() == L'|') {
            const auto kind = peek() == L'&' ? Filter::Node::Kind::And : Filter::Node::Kind::Or;
            ++at_;
            std::vector<size_t> children;
            for (;;) {
                blanks();
                if (peek() == L')') break;
                if (peek() != L'(') fault("expected '(' or ')'");
                children.push_back(parseFilter(depth + 1));
            }
            ++at_;
            // Reached by index, because parsing the children may have grown the vector and moved
            // its nodes. A group without children is accepted: "(&)" matches every record and
            // "(|)" none.
            out_.nodes_[index].kind = kind;
            out_.nodes_[index].children = std::move(children);
            return index;
        }
        Filter::Node node = parseComparison();
        blanks();
        expect(L')');
        out_.nodes_[index] = std::move(node);
        return index;
    }

    Filter::Node parseComparison() {
        Filter::Node node;
        node.kind = Filter::Node::Kind::Compare;
        const size_t nameAt = at_;
        while (at_ < text_.size() && (std::iswalnum(text_[at_]) || text_[at_] == L'_')) ++at_;
        if (at_ == nameAt) fault("expected an attribute name");
        const std::wstring name = text_.substr(nameAt, at_ - nameAt);
        const auto slot = slots_.find(name);
        if (slot == slots_.end()) {
            // Steps back so that the reported position is the start of the name.
            at_ = nameAt;
            fault("unknown attribute " + narrow(name));
        }
        node.slot = slot->second;
        blanks();
        // A bit test such as "(a&6=2)": the value is masked with 6 and the result compared with 2.
        if (peek() == L'&') {
            ++at_;
            blanks();
            const int64_t mask = integer();
            if (mask < 0 || mask > int64_t(std::numeric_limits<uint32_t>::max())) fault("bit mask outside 32 bits");
            node.masked = true;
            node.mask = static_cast<uint32_t>(mask);
            blanks();
        }
        node.op = comparisonOperator();
        blanks();
        // A bit test compares the masked bits with a number; a text there would drop the mask.
        if (node.masked && (peek() == L'"' || text_.compare(at_, 7, L"CURTIME") == 0 || bytesAhead()))
            fault("a bit test needs a number");
        const bool equality = node.op == Filter::Node::Op::Eq || node.op == Filter::Node::Op::Ne;
        if (peek() == L'"') {
            ++at_;
            // There is no escape for a quote, so the text ends at the next one.
            const size_t end = text_.find(L'"', at_);
            if (end == std::wstring::npos) fault("text without its closing quote");
            node.operand = Filter::Node::Operand::Text;
            // Lowercased once here; compareOne does the same to the record's value before
            // comparing.
            node.text = foldedText(text_.substr(at_, end - at_));
            node.wildcard = node.text.find(L'*') != std::wstring::npos;
            // The order operators have no meaning for a pattern, so they are refused here and
            // compareOne need only tell = from <>.
            if (node.wildcard && !equality) fault("a wildcard needs = or <>");
            at_ = end + 1;
        } else if (bytesAhead()) {
            // Bytes are looked for ahead of numbers, since integer would read the 0 of "0x" and
            // stop at the x.
            if (!equality) fault("bytes compare by = or <> only");
            node.operand = Filter::Node::Operand::Bytes;
            node.bytes = hexBytes();
        } else if (text_.compare(at_, 7, L"CURTIME") == 0) {
            at_ += 7;
            blanks();
            expect(L'(');
            blanks();
            node.operand = Filter::Node::Operand::CurTime;
            // The number is a shift in seconds and must be given: CURTIME(0) is the clock's
            // moment, CURTIME(-3600) an hour before it.
            node.number = integer();
            blanks();
            expect(L')');
        } else {
            node.operand = Filter::Node::Operand::Number;
            node.number = integer();
        }
        return node;
    }

    Filter::Node::Op comparisonOperator() {
        using Op = Filter::Node::Op;
        const wchar_t c = peek();
        // The two-character operators are tried before "<" and ">"; otherwise "<=" would be read
        // as "<" and leave "=" in front of the operand.
        const wchar_t next = at_ + 1 < text_.size() ? text_[at_ + 1] : L'\0';
        if (c == L'=') return ++at_, Op::Eq;
        if (c == L'<' && next == L'>') return at_ += 2, Op::Ne;
        if (c == L'<' && next == L'=') return at_ += 2, Op::Le;
        if (c == L'>' && next == L'=') return at_ += 2, Op::Ge;
        if (c == L'<') return ++at_, Op::Lt;
        if (c == L'>') return ++at_, Op::Gt;
        fault("expected a comparison operator");
    }

    // Reads an optional sign and decimal digits. The magnitude may not exceed the largest int64_t
    // for either sign, so the negation at the end cannot overflow.
    int64_t integer() {
        bool negative = false;
        if (peek() == L'-' || peek() == L'+') negative = text_[at_++] == L'-';
        const size_t digitsAt = at_;
        uint64_t value = 0;
        constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
        while (at_ < text_.size() && text_[at_] >= L'0' && text_[at_] <= L'9') {
            // At 922337203685477580 a further digit 7 still passes, as (kMax - 7) / 10 is that
            // same value; a digit 8 gives one less and is refused.
            const uint64_t digit = uint64_t(text_[at_] - L'0');
            // Checked before the step, so that no overflow wraps back into range.
            if (value > (kMax - digit) / 10) fault("number out of range");
            value = value * 10 + digit;
            ++at_;
        }
        if (at_ == digitsAt) fault("expected a number");
        return negative ? -int64_t(value) : int64_t(value);
    }

    bool bytesAhead() const {
        return peek() == L'0' && at_ + 1 < text_.size() && (text_[at_ + 1] == L'x' || text_[at_ + 1] == L'X');
    }

    // "0x" and pairs of hex digits, up to the first character that is no hex digit.
    std::vector<uint8_t> hexBytes() {
        at_ += 2;
        std::vector<uint8_t> bytes;
        // Holds the first digit of a pair, or -1 between pairs. "0x1A" stores 1, then pushes 1 *
        // 16 + 10 = 26.
        int high = -1;
        for (int digit; at_ < text_.size() && (digit = hexDigit(text_[at_])) >= 0; ++at_) {
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) fault("an odd number of hex digits");
        if (bytes.empty()) fault("expected hex digits");
        return bytes;
    }

    static int hexDigit(wchar_t c) {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    }

    // Gives NUL at the end of the text, which equals no expected character, so callers run into a
    // fault there without a bounds check of their own.
    wchar_t peek() const { return at_ < text_.size() ? text_[at_] : L'\0'; }
    void blanks() {
        while (at_ < text_.size() && std::iswspace(text_[at_])) ++at_;
    }
    void expect(wchar_t c) {
        if (peek() != c) fault(std::string("expected '") + char(c) + "'");
        ++at_;
    }
    // Positions count from 0. The exception leaves parse as well, so a caller gets no half-built
    // filter.
    [[noreturn]] void fault(const std::string& what) const {
        throw FilterError("malformed filter at character " + std::to_string(at_) + ": " + what);
    }
    static std::string narrow(const std::wstring& text) { return qcom::toUtf8(text); }

    const std::wstring& text_;
    const AttributeSlots& slots_;
    Filter& out_;
    size_t at_ = 0;
};

Filter Filter::parse(const std::wstring& text, const AttributeSlots& slots) {
    Filter filter;
    FilterParser(text, slots, filter).parseAll();
    return filter;
}

// Answers only when the whole filter is a single plain text equality: "(a="Bob")" gives the slot
// of a and "bob". The text is lowercased, so it has to be compared with lowercased values. Even a
// group around one such comparison gives nothing.
std::optional<std::pair<size_t, std::wstring>> Filter::equalityKey() const {
    if (nodes_.empty()) return std::nullopt;
    const Node& root = nodes_[0];
    if (root.kind != Node::Kind::Compare || root.op != Node::Op::Eq || root.operand != Node::Operand::Text ||
        root.wildcard)
        return std::nullopt;
    return std::make_pair(root.slot, root.text);
}

// Lists each slot once, in the order the filter first names it, because nodes are stored in
// reading order.
std::vector<size_t> Filter::slotsRead() const {
    std::vector<size_t> slots;
    for (const Node& node : nodes_)
        if (node.kind == Node::Kind::Compare && std::find(slots.begin(), slots.end(), node.slot) == slots.end())
            slots.push_back(node.slot);
    return slots;
}

namespace {

// The moments an OLE date can hold (years 100 to 9999), a day inside either end for any time zone.
constexpr int64_t kFirstOleEpochSecond = -59'011'459'200 + 86'400;
constexpr int64_t kLastOleEpochSecond = 253'402'300'799 - 86'400;

// CURTIME's moment; a shift past the ends of the 64-bit range stops there.
int64_t shiftedNow(int64_t nowSeconds, int64_t shift) {
    // A sum overflows only when both terms have the same sign, so the sign of the shift tells
    // which end was passed.
    int64_t moment = 0;
    if (__builtin_add_overflow(nowSeconds, shift, &moment))
        return shift < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return moment;
}

}  // namespace

// Converts the operands once per moment instead of once per record. The vectors run parallel to
// nodes_, so a Clock fits only the filter that made it. Both forms are kept because only the
// record's value shows whether it is a date or a plain number.
Filter::Clock Filter::clockAt(int64_t nowSeconds) const {
    Clock clock;
    clock.nowSeconds = nowSeconds;
    clock.epochSeconds.resize(nodes_.size());
    clock.oleSeconds.resize(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& node = nodes_[i];
        if (node.kind != Node::Kind::Compare || node.operand == Node::Operand::Text) continue;
        const int64_t epoch =
            node.operand == Node::Operand::CurTime ? shiftedNow(nowSeconds, node.number) : node.number;
        clock.epochSeconds[i] = epoch;
        // A moment beyond the dates an attribute can hold compares as the nearest one it can: converting it
        // would wrap its year around.
        clock.oleSeconds[i] =
            oleSecondsOf(oleDateOfEpoch(std::clamp(epoch, kFirstOleEpochSecond, kLastOleEpochSecond)));
    }
    return clock;
}

namespace {

// Builds all six operators from == and < alone, so it serves texts and numbers alike; a <= b, for
// instance, is "not b < a".
template <class T>
bool compare(const T& a, const T& b, Filter::Node::Op op) {
    switch (op) {
        case Filter::Node::Op::Eq:
            return a == b;
        case Filter::Node::Op::Ne:
            return !(a == b);
        case Filter::Node::Op::Lt:
            return a < b;
        case Filter::Node::Op::Gt:
            return b < a;
        case Filter::Node::Op::Le:
            return !(b < a);
        case Filter::Node::Op::Ge:
            return !(a < b);
    }
    return false;
}

// The value as a number; false when it has none.
bool numberOf(const VARIANT& value, long double* out) {
    // Integers are taken directly rather than through VT_R8, whose 53-bit mantissa would merge
    // large 64-bit neighbours. A true VT_BOOL counts as 1, where a conversion by VariantChangeType
    // would give -1.
    switch (value.vt) {
        case VT_BOOL:
            *out = value.boolVal ? 1 : 0;
            return true;
        case VT_I1:
            *out = value.cVal;
            return true;
        case VT_UI1:
            *out = value.bVal;
            return true;
        case VT_I2:
            *out = value.iVal;
            return true;
        case VT_UI2:
            *out = value.uiVal;
            return true;
        case VT_I4:
            *out = value.lVal;
            return true;
        case VT_UI4:
            *out = value.ulVal;
            return true;
        case VT_INT:
            *out = value.intVal;
            return true;
        case VT_UINT:
            *out = value.uintVal;
            return true;
        case VT_I8:
            *out = static_cast<long double>(value.llVal);
            return true;
        case VT_UI8:
            *out = static_cast<long double>(value.ullVal);
            return true;
        case VT_R4:
            *out = value.fltVal;
            return true;
        case VT_R8:
            *out = value.dblVal;
            return true;
        default:
            break;
    }
    // Other types, such as numeric text, go through a double. A VT_R8 owns no memory, so nothing
    // needs clearing afterwards.
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) return false;
    *out = converted.dblVal;
    return true;
}

// The low 32 bits of the number's whole part; false when it is outside the 64-bit range (or not a number)
// and so has no bits to test.
bool lowBitsOf(long double number, uint32_t* bits) {
    constexpr long double kTwoTo63 = 9223372036854775808.0L;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    // Within the range, -1 gives 0xFFFFFFFF.
    if (!(number >= -kTwoTo63 && number < 2 * kTwoTo63)) return false;
    *bits = number < kTwoTo63 ? static_cast<uint32_t>(static_cast<int64_t>(number))
                              : static_cast<uint32_t>(static_cast<uint64_t>(number));
    return true;
}

}  // namespace

bool Filter::matches(const std::vector<_variant_t>& record, const Clock& clock) const {
    // An empty text parses to no nodes; without this test the walk would read a root that is not
    // there.
    if (nodes_.empty()) return true;
    // Iterative walk would save little: depth is bounded by the parser.
    struct Walker {
        const std::vector<Node>& nodes;
        const std::vector<_variant_t>& record;
        const Clock& clock;

        bool eval(size_t i) const {
            const Node& node = nodes[i];
            switch (node.kind) {
                case Node::Kind::And:
                    for (size_t c : node.children)
                        if (!eval(c)) return false;
                    return true;
                case Node::Kind::Or:
                    for (size_t c : node.children)
                        if (eval(c)) return true;
                    return false;
                case Node::Kind::Compare:
                    return compareOne(i, node);
            }
            return false;
        }

        bool compareOne(size_t i, const Node& node) const {
            // A record too short for the slot, like an empty or null value below, fails the
            // comparison whatever the operator: "(a<>1)" does not match a record without a value
            // for a.
            if (node.slot >= record.size()) return false;
            const VARIANT& value = record[node.slot];
            if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
            if (node.operand == Node::Operand::Bytes) {
                if (value.vt != (VT_ARRAY | VT_UI1)) return false;
                // The parser lets only = and <> through for bytes, so the outer == keeps the
                // result for = and inverts it for <>.
                return (qcom::readByteArray(value) == node.bytes) == (node.op == Node::Op::Eq);
            }
            if (node.operand == Node::Operand::Text) {
                _variant_t text;
                // A quoted operand makes even a number compare as text, character by character:
                // against "9", the value 10 counts as less.
                if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return false;
                const std::wstring folded = foldedText(qcom::bstrText(text.bstrVal));
                if (node.wildcard) return wildcardMatch(folded, node.text) == (node.op == Node::Op::Eq);
                return compare(folded, node.text, node.op);
            }
            // The operand is in epoch seconds and was converted to local OLE seconds by clockAt,
            // so both sides use the same scale. A bit test skips this and works on the value as a
            // number.
            if (value.vt == VT_DATE && !node.masked)
                return compare(oleSecondsOf(value.date), clock.oleSeconds[i], node.op);
            long double number = 0;
            if (!numberOf(value, &number)) return false;
            if (node.masked) {
                uint32_t bits = 0;
                if (!lowBitsOf(number, &bits)) return false;
                // Both sides are widened to int64_t, so the masked bits stay non-negative: a value
                // of 6 with mask 4 gives 4 and matches "=4".
                return compare<int64_t>(bits & node.mask, clock.epochSeconds[i], node.op);
            }
            return compare<long double>(number, static_cast<long double>(clock.epochSeconds[i]), node.op);
        }
    };
    return Walker{nodes_, record, clock}.eval(0);
}

}  // namespace orvoaut
