/*
 * Formats accepted records into lines and passes them to the derived class's writeText. A record
 * goes through the filters, then the cutting of session ids, then the repeat check, so repeats are
 * judged on the text as it would be written. The level is not tested against threshold_ here;
 * getLevel only reports it.
 */
#include "trace/TextTraceSink.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace/SessionIdCut.h"
#include "trace/TabSeparatedTextTraceFormatter.h"

namespace cctrace {

TextTraceSink::TextTraceSink(std::shared_ptr<ITextTraceFormatter> formatter, int threshold)
    : formatter_(formatter ? std::move(formatter) : std::make_shared<TabSeparatedTextTraceFormatter>()),
      threshold_(threshold) {}

TextTraceSink::~TextTraceSink() = default;

void TextTraceSink::write(const TraceRecord& record) {
    if (!filter(record)) {
        return;
    }
    std::optional<std::string> cut = cutSessionIds(record.text());
    if (cut) {
        writeShown(record.withText(std::move(*cut)));
    } else {
        writeShown(record);
    }
}

void TextTraceSink::writeShown(const TraceRecord& record) {
    std::vector<TraceRecord> due;
    const bool fresh = repeats_.admit(record, due);
    // Summaries come before the record, and are written even when the record itself is a repeat
    // and gets no line.
    for (const TraceRecord& summary : due) {
        writeText(formatter_->format(summary));
    }
    if (fresh) {
        writeText(formatter_->format(record));
    }
}

void TextTraceSink::writeRepeatsDue(const TraceClockReading& now) {
    for (const TraceRecord& summary : repeats_.due(now)) {
        writeText(formatter_->format(summary));
    }
}

void TextTraceSink::writeRepeatsLeftOut() {
    for (const TraceRecord& summary : repeats_.drain()) {
        writeText(formatter_->format(summary));
    }
}

int TextTraceSink::getLevel() const { return threshold_; }

std::string TextTraceSink::header() const { return formatter_->header(); }

std::string TextTraceSink::footer() const { return formatter_->footer(); }

}  // namespace cctrace
