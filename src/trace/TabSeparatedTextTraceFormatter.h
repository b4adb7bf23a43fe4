#pragma once

#include <functional>

#include "trace/ITextTraceFormatter.h"
#include "trace/TraceClock.h"

namespace cctrace {

// Record lines: time of day (UTC), process id, "0x" thread id (hex), level name, "[" component
// "]", text; tab-separated, ending in "\n". A line break inside the text (a line feed, a carriage return and line
// feed, or a carriage return alone) goes on with a line that begins with a tab. Any other control byte of the text
// (C0 but the tab, DEL, the C1 controls U+0080 to U+009F and the bytes 0x80 to 0x9F outside a UTF-8 character) is
// written as "\x" and two lower-case hexadecimal digits, per byte. Header and footer: date, "Info", "[logger]",
// "start at '<time>'" or "end at '<time>'". Stateless apart from its clock; thread-safe.
class TabSeparatedTextTraceFormatter : public ITextTraceFormatter {
public:
    using Clock = std::function<TraceClockReading()>;

    // `clock` stamps the header and footer; readTraceClock unless given.
    explicit TabSeparatedTextTraceFormatter(Clock clock = readTraceClock);
    ~TabSeparatedTextTraceFormatter() override;

    std::string header() override;
    std::string footer() override;
    std::string format(const TraceRecord& record) override;

private:
    std::string boundaryLine(const char* event);

    Clock clock_;
};

}  // namespace cctrace
