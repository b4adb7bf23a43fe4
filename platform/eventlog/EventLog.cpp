#include "platform/eventlog/EventLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::eventlog {
namespace {

int priorityOf(EventType type) {
    switch (type) {
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::Information:
            return LOG_INFO;
    }
    return LOG_ERR;
}

// Under systemd, standard error may be the journal's stream, which JOURNAL_STREAM names as "<device>:<inode>":
// a line there would be each event's second copy. Asked at each event, as the stream may be redirected meanwhile.
bool standardErrorIsTheJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
    struct stat info {};
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace

void reportEvent(EventType type, const std::string& utf8Text) {
    try {
        static std::once_flag opened;
        std::call_once(opened, [] { ::openlog("Quillon", LOG_PID, LOG_DAEMON); });
        ::syslog(priorityOf(type), "%s", utf8Text.c_str());

        if (standardErrorIsTheJournal()) return;
        // One write, so that concurrent events do not interleave on the terminal.
        const std::string line = "Quillon: " + utf8Text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // The last resort of error reporting has nowhere further to report to.
    }
}

}  // namespace platform::eventlog
