#pragma once

#include <memory>
#include <string>

#include "trace/ITextTraceFormatter.h"
#include "trace/RepeatedRecords.h"
#include "trace/TraceSinkBase.h"

namespace cctrace {

// A sink that formats each accepted record into a text line and hands it to writeText. A session id in a text is
// written cut (cutSessionIds). A text repeated within a second of its writing is counted instead and summed up in
// one line after that second (RepeatedRecords).
class TextTraceSink : public TraceSinkBase {
public:
    // A null `formatter` means the tab-separated one. `threshold` is what getLevel returns.
    TextTraceSink(std::shared_ptr<ITextTraceFormatter> formatter, int threshold);
    ~TextTraceSink() override;

    // Formats and writes `record` when the filters accept it and it repeats no text written within the last second,
    // after the summary lines then due; failures of writeText pass out.
    void write(const TraceRecord& record) override;
    int getLevel() const override;

    // The formatter's header and footer lines.
    std::string header() const;
    std::string footer() const;

protected:
    // Writes one formatted line (it carries its own "\n").
    virtual void writeText(const std::string& text) = 0;
    // Writes the summary lines due by `now`, though no record came to bring them. Failures of writeText pass out.
    void writeRepeatsDue(const TraceClockReading& now);
    // Writes the summary lines still owed, whatever the time: before the footer. Failures of writeText pass out.
    void writeRepeatsLeftOut();

private:
    void writeShown(const TraceRecord& record);

    const std::shared_ptr<ITextTraceFormatter> formatter_;
    const int threshold_;
    RepeatedRecords repeats_;
};

}  // namespace cctrace
