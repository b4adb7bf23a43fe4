#include "trace/TabSeparatedTextTraceFormatter.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "trace/TraceLevel.h"
#include "trace/TraceTimeFormat.h"

namespace cctrace {
namespace {

// The first line feed in [from, end), or carriage return when `carriageReturns` says the text holds any; else end.
const char* nextBreak(const char* from, const char* end, bool carriageReturns) {
    const void* feed = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    const char* limit = feed != nullptr ? static_cast<const char*>(feed) : end;
    if (!carriageReturns) {
        return limit;
    }
    const void* carriageReturn = std::memchr(from, '\r', static_cast<std::size_t>(limit - from));
    return carriageReturn != nullptr ? static_cast<const char*>(carriageReturn) : limit;
}

// Record texts carry what clients sent. Every line a record continues on begins with a tab, which no record line
// does (it begins with its time), so no text can start a line that reads as a record of its own. A carriage return
// alone would return over the line: it breaks the line as a line feed does. A carriage return and line feed stay.
void appendText(std::string& line, const std::string& text) {
    const char* from = text.data();
    const char* const end = from + text.size();
    const bool carriageReturns = std::memchr(from, '\r', text.size()) != nullptr;
    for (const char* at = nextBreak(from, end, carriageReturns); at != end;
         at = nextBreak(from, end, carriageReturns)) {
        line.append(from, static_cast<std::size_t>(at - from));
        if (*at == '\r' && at + 1 != end && at[1] == '\n') {
            line += "\r\n\t";
            from = at + 2;
        } else {
            line += "\n\t";
            from = at + 1;
        }
    }
    line.append(from, static_cast<std::size_t>(end - from));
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
