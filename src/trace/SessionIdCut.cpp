#include "trace/SessionIdCut.h"

#include <cstddef>

namespace cctrace {
namespace {

constexpr std::size_t kSessionIdLength = 32;
constexpr std::size_t kShownLength = 4;

bool isIdDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The start of the next session id in `text` from `from` on, or npos. Every record passes here: a look at every 32nd
// character finds any run of 32 digits, and only a digit found leads to a look at its run.
std::size_t nextSessionId(const std::string& text, std::size_t from) {
    std::size_t probe = from + kSessionIdLength - 1;
    while (probe < text.size()) {
        if (!isIdDigit(text[probe])) {
            probe += kSessionIdLength;
            continue;
        }
        std::size_t begin = probe;
        while (begin > from && isIdDigit(text[begin - 1])) {
            --begin;
        }
        std::size_t end = probe + 1;
        while (end < text.size() && isIdDigit(text[end])) {
            ++end;
        }
        const bool alone =
            (begin == 0 || !isAlphanumeric(text[begin - 1])) && (end == text.size() || !isAlphanumeric(text[end]));
        if (end - begin == kSessionIdLength && alone) {
            return begin;
        }
        probe = end + kSessionIdLength;
    }
    return std::string::npos;
}

}  // namespace

std::optional<std::string> cutSessionIds(const std::string& text) {
    std::size_t found = nextSessionId(text, 0);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    std::string cut;
    cut.reserve(text.size());
    std::size_t from = 0;
    for (; found != std::string::npos; found = nextSessionId(text, from)) {
        cut.append(text, from, found + kShownLength - from);
        cut += "\xe2\x80\xa6";
        from = found + kSessionIdLength;
    }
    cut.append(text, from, std::string::npos);
    return cut;
}

}  // namespace cctrace
