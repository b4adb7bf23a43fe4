#include "trace/TextTraceSink.h"

#include <utility>

#include "trace/TabSeparatedTextTraceFormatter.h"

namespace cctrace {

TextTraceSink::TextTraceSink(std::shared_ptr<ITextTraceFormatter> formatter, int threshold)
    : formatter_(formatter ? std::move(formatter) : std::make_shared<TabSeparatedTextTraceFormatter>()),
      threshold_(threshold) {}

TextTraceSink::~TextTraceSink() = default;

void TextTraceSink::write(const TraceRecord& record) {
    if (filter(record)) {
        writeText(formatter_->format(record));
    }
}

int TextTraceSink::getLevel() const { return threshold_; }

std::string TextTraceSink::header() const { return formatter_->header(); }

std::string TextTraceSink::footer() const { return formatter_->footer(); }

}  // namespace cctrace
