#pragma once
// Another process that does one thing again and again while a test looks at what it meets: a question, a switch of
// two entries.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "cctool/UniqueFd.h"

namespace frame_test {

// A child process that calls `step` without end from its start until the object's end, or until a step returns
// false (a failure: running() says so). The child does only what `step` does, so it may be forked beside threads
// when `step` does no more than system calls. It may be stopped (SIGSTOP) meanwhile: the end resumes it.
class LoopingProcess {
public:
    explicit LoopingProcess(const std::function<bool()>& step) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[1]);
            char byte = 0;
            // Until the parent closes its end (or ends): then the read sees the end, not EAGAIN.
            while (::read(ends[0], &byte, 1) < 0 && errno == EAGAIN) {
                if (!step()) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ::close(ends[0]);
        stop_.reset(ends[1]);
    }
    ~LoopingProcess() {
        stop_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LoopingProcess(const LoopingProcess&) = delete;
    LoopingProcess& operator=(const LoopingProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child runs still: false when it could not be started or a step failed.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    cctool::UniqueFd stop_;
};

}  // namespace frame_test
