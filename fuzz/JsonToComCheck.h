#pragma once
// What both JSON-to-COM harnesses check of a conversion: errors are the reader's own, the nesting cap holds,
// a value read round-trips through the typed writer, and no container outlives its value.

#include <optional>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/JsonValue.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/Registration.h"
#include "orvoaut/testing/TestSupport.h"
#include "platform/com/ComError.h"
#include "platform/com/VariantT.h"

namespace quillon_fuzz {

// How deeply the arrays and objects of a JSON text nest, strings skipped; for any text.
template <typename Text>
int nestingDepth(const Text& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The typed text of a params container holding the value as its one item "v" (one level deeper than the
// value itself).
inline std::string typedText(const _variant_t& value) {
    IOrvoParamsPtr wrapper = orvoaut::newParams();
    wrapper->PutItem(_variant_t(L"v"), value);
    return bvclient::parametersToTypedJSONString(wrapper);
}

// The typed text of what `read` makes of its text, or nothing when the reader refused the text with one of
// its documented errors (anything else escapes and is a finding).
template <typename Read>
std::optional<std::string> typedOrRefused(Read read, int depth) {
    try {
        const _variant_t value = read();
        mustHold(depth <= bvclient::kMaxJsonDepth, "a text nested beyond the cap is refused");
        return typedText(value);
    } catch (const std::runtime_error&) {  // JsonParseError and the type errors
    } catch (const std::logic_error&) {    // a date text that is no date (invalid_argument, out_of_range)
    } catch (const _com_error&) {
    }
    return std::nullopt;
}

// The typed text of what a typed text reads back as.
inline std::string typedReadBack(const std::string& typed) {
    _variant_t reread;
    try {
        reread = bvclient::comFromString(typed);
    } catch (...) {
        std::fprintf(stderr, "typed text:%s\n", typed.c_str());
        throw;
    }
    IOrvoParamsPtr params(reread);
    mustHold(params != nullptr, "a typed text reads back as params");
    return bvclient::parametersToTypedJSONString(params);
}

// Whether two typed texts hold the same JSON values. A whole real is written as an integer and comes back as
// one, so a real zero written "-0" comes back written "0": the texts differ, the values do not.
inline bool sameJson(const std::string& first, const std::string& second) {
    if (first == second) return true;
    bvclient::JsonDocument firstDocument;
    bvclient::JsonDocument secondDocument;
    bvclient::parseJson(first, firstDocument);
    bvclient::parseJson(second, secondDocument);
    return firstDocument == secondDocument;
}

// The typed text written for a value of the given depth reads back to a value written the same (when the
// wrapper's level keeps it within the cap). A value the writer marks instead of writing (an empty byte array:
// "UNEXPECTED: ...") reads back as that text, so a text holding a marker must reach the same text after one
// more reading.
inline void checkTypedRoundTrip(const std::string& typed, int depth) {
    if (depth >= bvclient::kMaxJsonDepth) return;
    std::string expected = typed;
    std::string again = typedReadBack(typed);
    if (typed.find("\"UNEXPECTED: ") != std::string::npos) {
        expected = again;
        again = typedReadBack(again);
    }
    const bool same = sameJson(expected, again);
    if (!same) std::fprintf(stderr, "typed text:%s\nread back:%s\n", expected.c_str(), again.c_str());
    mustHold(same, "a typed text reads back the same");
}

inline void checkNoLiveContainers() {
    mustHold(orvoaut::liveObjects("orvoaut.OrvoParams") == 0, "no params container outlives its value");
    mustHold(orvoaut::liveObjects("orvoaut.OrvoCollection") == 0, "no collection outlives its value");
}

}  // namespace quillon_fuzz
