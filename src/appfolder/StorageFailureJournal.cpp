/*
 * Throttles failure lines per kind without a lock: report() claims the kind's slot in lastWritten_
 * by an atomic exchange, and only the call that wins builds the line and passes it on.
 */
#include "appfolder/StorageFailureJournal.h"

#include <limits>
#include <utility>

#include "appfolder/TraceablePath.h"
#include "platform/eventlog/EventLog.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

// Marks a kind not yet written. It is tested before the subtraction below, which could overflow
// with this value.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

}  // namespace

StorageFailureJournal::StorageFailureJournal(Clock clock, Writer writer)
    : clock_(std::move(clock)), writer_(std::move(writer)) {
    for (auto& last : lastWritten_) {
        last.store(kNever);
    }
}

bool StorageFailureJournal::report(StorageFailure kind, const std::string& what, const std::string& path,
                                   const std::string& reason) {
    try {
        const std::int64_t now = clock_().time_since_epoch().count();
        const std::int64_t interval =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kInterval).count();
        std::atomic<std::int64_t>& last = lastWritten_.at(static_cast<std::size_t>(kind));
        std::int64_t seen = last.load();
        // After a line at 100 s, one at 159 s is dropped and one at 160 s goes out. When two
        // threads read the same old value, the exchange lets one through.
        if ((seen != kNever && now - seen < interval) || !last.compare_exchange_strong(seen, now)) {
            return false;
        }
        // The folder goes to support and the event log: a session's id, cut, still tells it among the others.
        const std::string line = what + " " + traceablePath(path) + ": " + reason;
        QLOG_ERROR << line;
        if (writer_) {
            writer_(line);
        } else {
            platform::eventlog::reportEvent(platform::eventlog::EventType::Warning, line);
        }
        return true;
    } catch (...) {
        // The slot stays claimed when the writer throws, so the kind is silent for the interval.
        return false;
    }
}

StorageFailureJournal& StorageFailureJournal::process() {
    static StorageFailureJournal journal;
    return journal;
}

}  // namespace cgictl
