#include "trace/TabSeparatedTextTraceFormatter.h"

#include <cstdio>
#include <utility>

#include "trace/TraceLevel.h"
#include "trace/TraceTimeFormat.h"

namespace cctrace {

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
    line += record.text();
    line += '\n';
    return line;
}

}  // namespace cctrace
