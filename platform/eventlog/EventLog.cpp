#include "platform/eventlog/EventLog.h"

#include <syslog.h>

#include <cstdio>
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

}  // namespace

void reportEvent(EventType type, const std::string& utf8Text) {
    try {
        static std::once_flag opened;
        std::call_once(opened, [] { ::openlog("Quillon", LOG_PID, LOG_DAEMON); });
        ::syslog(priorityOf(type), "%s", utf8Text.c_str());

        // One write, so that concurrent events do not interleave on the terminal.
        const std::string line = "Quillon: " + utf8Text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // The last resort of error reporting has nowhere further to report to.
    }
}

}  // namespace platform::eventlog
