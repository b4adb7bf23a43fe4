#include "trace/TabSeparatedTextTraceFormatter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "cctool/Utf8.h"
#include "trace/TraceLevel.h"
#include "trace/TraceTimeFormat.h"

namespace cctrace {
namespace {

// What the formatter does with each byte of a record's text.
enum class ByteKind : unsigned char { Plain, LineBreak, Control, NonAscii };

constexpr std::array<ByteKind, 256> byteKinds() {
    std::array<ByteKind, 256> kinds{};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == '\n' || byte == '\r') {
            kinds[byte] = ByteKind::LineBreak;
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            kinds[byte] = ByteKind::Control;
        } else if (byte >= 0x80) {
            kinds[byte] = ByteKind::NonAscii;
        }
    }
    return kinds;
}
constexpr std::array<ByteKind, 256> kByteKinds = byteKinds();

// Where the run of plain bytes from `at` ends. Eight bytes at a time (record texts are mostly printable ASCII, and a
// byte at a time cost the trace's longest records half again their formatting): a word's lowest byte below 0x20 or
// of 0x7f and above is its first such byte, the borrows and carries of the test going only upwards. A tab is plain.
const unsigned char* plainEnd(const unsigned char* at, const unsigned char* end) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        const std::uint64_t flagged = (((word - 0x20 * kOnes) & ~word) | (word + kOnes) | word) & kHighBits;
        if (flagged == 0) {
            at += 8;
            continue;
        }
        at += __builtin_ctzll(flagged) / 8;
        if (kByteKinds[*at] != ByteKind::Plain) {
            return at;
        }
        ++at;
    }
    for (; at != end; ++at) {
        if (kByteKinds[*at] != ByteKind::Plain) {
            return at;
        }
    }
    return end;
}

void appendEscaped(std::string& line, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    line.append(escaped, sizeof escaped);
}

// A character beyond ASCII stays as it is, but for the C1 controls: U+0080 to U+009F, and the bytes 0x80 to 0x9F
// outside a character, which a terminal reading 8-bit controls takes for them. A malformed sequence (an overlong
// form among them, whatever a lenient terminal would make of it) is no character: its lead byte goes on its own.
const unsigned char* appendNonAscii(std::string& line, const unsigned char* at, const unsigned char* end) {
    const cctool::Utf8Sequence sequence =
        cctool::decodeUtf8(std::string_view(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)), 0);
    if (!sequence.wellFormed) {
        if (*at <= 0x9f) {
            appendEscaped(line, *at);
        } else {
            line += static_cast<char>(*at);
        }
        return at + 1;
    }
    if (sequence.code <= 0x9f) {
        appendEscaped(line, at[0]);
        appendEscaped(line, at[1]);
    } else {
        line.append(reinterpret_cast<const char*>(at), sequence.size);
    }
    return at + sequence.size;
}

// Every line a record continues on begins with a tab, which no record line does (it begins with its time), so no
// text can start a line that reads as a record of its own. A carriage return alone would return over the line: it
// breaks the line as a line feed does. A carriage return and line feed stay.
const unsigned char* appendLineBreak(std::string& line, const unsigned char* at, const unsigned char* end) {
    if (*at == '\r' && at + 1 != end && at[1] == '\n') {
        line += "\r\n\t";
        return at + 2;
    }
    line += "\n\t";
    return at + 1;
}

// Record texts carry what clients sent, and the trace is read in terminals: a control byte written as it came would
// move the cursor, erase or overwrite lines or retitle the window. Every control but the tab and the line breaks is
// written as a visible escape, "\x1b"; printable text and other UTF-8 as they are.
void appendText(std::string& line, const std::string& text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at != end) {
        const auto* const special = plainEnd(at, end);
        line.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(special - at));
        if (special == end) {
            return;
        }
        switch (kByteKinds[*special]) {
            case ByteKind::LineBreak:
                at = appendLineBreak(line, special, end);
                break;
            case ByteKind::Control:
                appendEscaped(line, *special);
                at = special + 1;
                break;
            default:
                at = appendNonAscii(line, special, end);
                break;
        }
    }
}

}  // namespace

TabSeparatedTextTraceFormatter::TabSeparatedTextTraceFormatter(Clock clock) : clock_(std::move(clock)) {}

TabSeparatedTextTraceFormatter::~TabSeparatedTextTraceFormatter() = default;

std::string TabSeparatedTextTraceFormatter::header() { return boundaryLine("start"); }

std::string TabSeparatedTextTraceFormatter::footer() { return boundaryLine("end"); }

std::string TabSeparatedTextTraceFormatter::boundaryLine(const char* event) {
    const TraceClockReading now = clock_();
    return formatTraceDate(now.seconds, now.minutesWestOfUtc) + "\tInfo\t[logger]\t" + event + " at '" +
           formatTraceTimeOfDay(now.seconds, now.milliseconds) + "'\n";
}

std::string TabSeparatedTextTraceFormatter::format(const TraceRecord& record) {
    char ids[48];
    std::snprintf(ids, sizeof ids, "\t%u\t0x%x\t", static_cast<unsigned>(record.processId()),
                  static_cast<unsigned>(record.threadId()));
    std::string line = formatTraceTimeOfDay(record.time(), record.milliseconds());
    line.reserve(line.size() + record.text().size() + record.component().size() + 48);
    line += ids;
    line += TraceLevelName(record.level());
    line += "\t[";
    line += record.component();
    line += "]\t";
    appendText(line, record.text());
    line += '\n';
    return line;
}

}  // namespace cctrace
