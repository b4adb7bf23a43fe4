#pragma once
// Failures of the session storage and of the files in it, written to the journal whatever the trace level, so that
// an administrator who looks there finds why logins, reports or images fail. The answers stay what they are.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cgictl {

// The kinds of failure; each is written at most once per interval, whatever the others do.
enum class StorageFailure {
    SessionFolder,  // a session's folder cannot be made
    WriteFile,      // a file of a session (a report, an export) cannot be written
    ReadFile,       // a file of a session (an image, a report) cannot be opened or read
    FolderMoved,    // the application folder's path no longer names the folder this process locked
    LookFailed,     // whether the paths still name the folders this process locked cannot be told (EIO, ESTALE)
    kCount
};

// Writes one line per kind of failure at most once per interval. Thread-safe: a failure that loses the race for
// its kind's turn is dropped, as one within the interval is.
class StorageFailureJournal {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<void(const std::string&)>;

    static constexpr std::chrono::seconds kInterval{60};

    // `writer` takes each line written; by default the journal's warning (platform/eventlog).
    explicit StorageFailureJournal(Clock clock = std::chrono::steady_clock::now, Writer writer = {});
    StorageFailureJournal(const StorageFailureJournal&) = delete;
    StorageFailureJournal& operator=(const StorageFailureJournal&) = delete;

    // Writes "<what> <path>: <reason>" unless a failure of this kind was written within the interval; whether it
    // was written. Never throws.
    bool report(StorageFailure kind, const std::string& what, const std::string& path, const std::string& reason);

    // The process's own, which every layer above reports through: the journal is one per process, as its
    // throttle must be.
    static StorageFailureJournal& process();

private:
    Clock clock_;
    Writer writer_;
    // Per kind: the steady clock's count at the last line written, or none yet.
    std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(StorageFailure::kCount)> lastWritten_;
};

// Reports through the process's journal.
inline bool journalStorageFailure(StorageFailure kind, const std::string& what, const std::string& path,
                                  const std::string& reason) {
    return StorageFailureJournal::process().report(kind, what, path, reason);
}

}  // namespace cgictl
