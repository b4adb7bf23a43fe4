#pragma once
// The administration server's filter language, as the stand-in reads it.
//
//   filter     := "(" ( "&" filter* | "|" filter* | comparison ) ")"
//   comparison := attribute "&" integer operator integer | attribute operator operand
//   operator   := "=" | "<>" | "<" | ">" | "<=" | ">="
//   operand    := integer | "CURTIME(" integer ")" | '"' text '"' | "0x" hex-pairs
//
// Blanks may stand between any two tokens. "&" is a conjunction (true when empty), "|" a disjunction
// (false when empty). `attribute & m` compares the attribute's low 32 bits masked with m (a number beyond
// 64 bits has none and matches no bit test). CURTIME(n) is
// the server's current time shifted by n seconds (a shift past the 64-bit range stops at its end). Texts
// compare without regard to case; numbers as numbers; a boolean is 1 or 0; a date attribute compares to
// the second, with an integer operand read as seconds since 1970 (UTC); a moment outside the years 100 to
// 9999 compares as the nearest date there. An attribute without a value matches no comparison.
// A "*" in the text of "=" or "<>" stands for any run of characters (there is no escape); "*" in the
// text of an ordering comparison is malformed. A byte operand ("0x" and one or more pairs of hex
// digits, either case) only compares by "=" or "<>", and only with a byte-array value: it matches
// exactly the same bytes.
//
// Anything else is malformed: parse() throws FilterError, never a loose match.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/VariantT.h"

namespace orvoaut {

// A malformed filter; what() names the character offset and the problem.
class FilterError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The attributes a filter may name: name -> slot of a record (a vector of values by slot).
using AttributeSlots = std::unordered_map<std::wstring, size_t>;

// A parsed filter. Immutable after parse; match() may run on many threads at once.
class Filter {
public:
    // Throws FilterError. An empty text gives a filter that matches everything.
    static Filter parse(const std::wstring& text, const AttributeSlots& slots);

    // Whether the record (values by slot) matches, with CURTIME taken from `nowSeconds` (since 1970).
    // Evaluate many records with one Clock made once: it holds the converted times.
    class Clock;
    bool matches(const std::vector<_variant_t>& record, const Clock& clock) const;
    Clock clockAt(int64_t nowSeconds) const;

    // When the whole filter is one "=" of an attribute and a text without "*": its slot and the text in
    // lower case (so that a caller may look candidates up by it; it still matches each one).
    std::optional<std::pair<size_t, std::wstring>> equalityKey() const;
    // The slots of the attributes the filter compares, each once.
    std::vector<size_t> slotsRead() const;

    struct Node;

private:
    std::vector<Node> nodes_;  // nodes_[0] is the root when not empty
    friend class FilterParser;
};

struct Filter::Node {
    enum class Kind { And, Or, Compare };
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
    enum class Operand { Number, CurTime, Text, Bytes };
    Kind kind = Kind::And;
    std::vector<size_t> children;  // And / Or
    size_t slot = 0;               // Compare
    bool masked = false;
    uint32_t mask = 0;
    Op op = Op::Eq;
    Operand operand = Operand::Number;
    int64_t number = 0;          // the integer, or CURTIME's shift
    std::wstring text;           // folded to lower case
    bool wildcard = false;       // the text holds "*"
    std::vector<uint8_t> bytes;  // Bytes
};

// CURTIME and date operands of one filter, converted once for a point in time.
class Filter::Clock {
public:
    int64_t nowSeconds = 0;
    // Per node: the operand as seconds since 1970 and as whole seconds of an OLE date (local time).
    std::vector<int64_t> epochSeconds;
    std::vector<int64_t> oleSeconds;
};

// Whole seconds of an OLE date (days * 86400, rounded): the unit date comparisons use.
int64_t oleSecondsOf(double oleDate);
// The OLE date (local time) of a moment given as seconds since 1970.
double oleDateOfEpoch(int64_t epochSeconds);

}  // namespace orvoaut
