// The record line of the trace's formatter beside the form it had before line breaks in a text went on behind a tab
// and control bytes were escaped (the text appended as it was), for the texts the trace writes most; the sink's look
// for session ids in them; and the repeat check's cost per record, for texts ever new and for one text repeated,
// from 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trace/RepeatedRecords.h"
#include "trace/SessionIdCut.h"
#include "trace/TabSeparatedTextTraceFormatter.h"
#include "trace/TraceLevel.h"
#include "trace/TraceRecord.h"
#include "trace/TraceTimeFormat.h"

namespace {

cctrace::TraceClockReading morning() {
    cctrace::TraceClockReading reading;
    reading.seconds = 1414401302;
    reading.milliseconds = 7;
    return reading;
}

// The form before: the text appended byte for byte.
std::string formatAsBefore(const cctrace::TraceRecord& record) {
    char ids[48];
    std::snprintf(ids, sizeof ids, "\t%u\t0x%x\t", static_cast<unsigned>(record.processId()),
                  static_cast<unsigned>(record.threadId()));
    std::string line = cctrace::formatTraceTimeOfDay(record.time(), record.milliseconds());
    line.reserve(line.size() + record.text().size() + record.component().size() + 48);
    line += ids;
    line += cctrace::TraceLevelName(record.level());
    line += "\t[";
    line += record.component();
    line += "]\t";
    line += record.text();
    line += '\n';
    return line;
}

// 0: a one-line record; 1: the 6-line diagnostic of an error (about 400 bytes); 2: a request's parameter dump of
// 4 KB in 100 lines.
std::string textOf(int kind) {
    switch (kind) {
        case 0:
            return "[ConnectionManager.cpp:233] Request finished.";
        case 1:
            return "src/pipeline/CommandInThread.cpp(75): Throw in function void "
                   "cgictl::CommandInThread::runGuarded()\n"
                   "Dynamic exception type: boost::wrapexcept<cgictl::Error::SessionIdNotFoundError>\n"
                   "std::exception::what: Unknown exception\n[cgictl::Error::tag_action*] = getUserName\n"
                   "[cgictl::Error::tag_errorId*] = 2\n[cgictl::Error::tag_message*] = SessionIdNotFoundError\n";
        default: {
            std::string dump = "[SessionManager.cpp:216] All cgi parameters:\n";
            for (int i = 0; i < 100; ++i) {
                dump += "PARAMETER_" + std::to_string(i) + ":value of the parameter number " + std::to_string(i) + "\n";
            }
            return dump;
        }
    }
}

void BM_FormatAsBefore(benchmark::State& state) {
    const cctrace::TraceRecord record("quillon", textOf(static_cast<int>(state.range(0))), 1, 4312, 6700, 0, morning());
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatAsBefore(record));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.text().size()));
}
BENCHMARK(BM_FormatAsBefore)->Arg(0)->Arg(1)->Arg(2);

void BM_Format(benchmark::State& state) {
    const cctrace::TraceRecord record("quillon", textOf(static_cast<int>(state.range(0))), 1, 4312, 6700, 0, morning());
    cctrace::TabSeparatedTextTraceFormatter formatter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter.format(record));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.text().size()));
}
BENCHMARK(BM_Format)->Arg(0)->Arg(1)->Arg(2);

// The sink's look for a session id in every record's text, for the same texts, and for a diagnostic naming a
// session's folder (arg 3), the one case that makes a new text.
void BM_SessionIdCut(benchmark::State& state) {
    const std::string text =
        state.range(0) == 3
            ? textOf(1) +
                  "[cgictl::Error::tag_ComDescription*] = cannot write /var/lib/CorvaneLab/Quillon/SidStorage/"
                  "B9B6A1C2D3E4F5061728394A5B6C7D8E/data3.xml\n"
            : textOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cctrace::cutSessionIds(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SessionIdCut)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

std::unique_ptr<cctrace::RepeatedRecords> sharedRepeats;

// Arg 0: every record a new text (each thread its own, a second's worth apart so that the followed texts stay a
// second's worth); 1: one text over and over, as in a flood; 2: every record a new diagnostic of one throw site (an
// action's name ever new in its later lines).
void BM_RepeatCheck(benchmark::State& state) {
    if (state.thread_index() == 0) {
        sharedRepeats = std::make_unique<cctrace::RepeatedRecords>();
    }
    const bool repeated = state.range(0) == 1;
    const std::string prefix =
        (state.range(0) == 2 ? "[SessionLookup.cpp:19] Throw in function f()\n\tDynamic exception type: E\n\t"
                               "[tag_action*] = nosuch"
                             : "[SessionLookup.cpp:19] request ") +
        std::to_string(state.thread_index()) + " ";
    std::vector<cctrace::TraceRecord> due;
    cctrace::TraceClockReading time = morning();
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        time.seconds = 1414401302 + n / 2000;
        const cctrace::TraceRecord record("quillon", repeated ? textOf(0) : prefix + std::to_string(n), 4, 1, 2, 0,
                                          time);
        benchmark::DoNotOptimize(sharedRepeats->admit(record, due));
        due.clear();
    }
    if (state.thread_index() == 0) {
        sharedRepeats.reset();
    }
}
BENCHMARK(BM_RepeatCheck)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
