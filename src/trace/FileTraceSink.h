#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cctool/threading/PeriodicCheck.h"
#include "trace/TextTraceSink.h"
#include "trace/TraceClock.h"

namespace cctrace {

// Writes records as lines into one file. The file is created (truncating an existing one) by
// the first record, preceded by the header line, with mode 0600 (an existing file gets that mode
// too); every line is flushed at once. A thread of the sink's own writes the summary lines of repeats
// once they are due, within about a second, though no record follows. Destruction stops it, then appends
// the summary lines still owed and the footer line when anything was written; a sink that never wrote
// leaves no file.
// Thread-safe: lines of different threads never interleave.
//
// When the file cannot be opened or written, write raises std::ios_base::failure and the
// record is lost; the first failure of a run of failures is also reported on stderr. Later
// records try again, so tracing resumes once the file can be written (for example once its
// folder exists).
class FileTraceSink : public TextTraceSink {
public:
    using Clock = std::function<TraceClockReading()>;

    // `clock` tells when summary lines are due; readTraceClock unless given.
    FileTraceSink(std::string path, std::shared_ptr<ITextTraceFormatter> formatter, int threshold,
                  Clock clock = readTraceClock);
    ~FileTraceSink() override;

    const std::string& path() const;

protected:
    void writeText(const std::string& text) override;

private:
    struct File;
    std::unique_ptr<File> file_;
    std::unique_ptr<cctool::threading::PeriodicCheck> dueLines_;  // after file_: it writes there
};

}  // namespace cctrace
