#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

TEST(EventLog, EachEventIsOneStderrLineUnderTheSourceName) {
    testing::internal::CaptureStderr();
    platform::eventlog::reportEvent(platform::eventlog::EventType::Error, "wrong log level 6. must be from 1 to 5");
    platform::eventlog::reportEvent(platform::eventlog::EventType::Information, "Unknown exception");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quillon: wrong log level 6. must be from 1 to 5\nQuillon: Unknown exception\n");
}

// JOURNAL_STREAM as systemd sets it for the process, restored afterwards.
class JournalStream {
public:
    explicit JournalStream(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("JOURNAL_STREAM")) old_ = old;
        if (value) {
            ::setenv("JOURNAL_STREAM", value->c_str(), 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }
    ~JournalStream() {
        if (old_) {
            ::setenv("JOURNAL_STREAM", old_->c_str(), 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }
    JournalStream(const JournalStream&) = delete;
    JournalStream& operator=(const JournalStream&) = delete;

private:
    std::optional<std::string> old_;
};

std::string deviceAndInode(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Under systemd the event reaches the journal through syslog; where standard error is the journal's stream too, a
// line there would be its second copy. Anywhere else (a terminal, a file, another stream) the line stays.
TEST(EventLog, NoStderrLineWhereStderrIsTheJournalsStream) {
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> stream;
        bool written;
    };
    const Case cases[] = {
        {"no journal", [] { return std::nullopt; }, true},
        {"standard error is the journal", [] { return deviceAndInode(STDERR_FILENO); }, false},
        {"standard output is the journal, standard error another file", [] { return deviceAndInode(STDOUT_FILENO); },
         true},
        {"a malformed value", [] { return deviceAndInode(STDERR_FILENO) + "x"; }, true},
        {"an empty value", [] { return std::string(); }, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        {
            // Asked once standard error is captured: the capture is the stream the process writes to.
            const JournalStream stream(c.stream());
            platform::eventlog::reportEvent(platform::eventlog::EventType::Warning, "can't open image");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written ? "Quillon: can't open image\n" : "") << c.what;
    }
}

}  // namespace
