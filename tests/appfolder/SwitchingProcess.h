#pragma once
// Another process that switches two entries of a folder without pause, each switch one rename that exchanges them:
// whatever looks at either name meets one entry or the other, and a second look may meet the other one.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "cctool/UniqueFd.h"

namespace frame_test {

// A child process that exchanges the entries `one` and `other` (of one folder) again and again until the object's
// end; they may be either way round then. Its child only renames and reads a pipe, so it may be forked beside threads.
class SwitchingProcess {
public:
    SwitchingProcess(const std::filesystem::path& one, const std::filesystem::path& other) {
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
                if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ::close(ends[0]);
        stop_.reset(ends[1]);
    }
    ~SwitchingProcess() {
        stop_.reset();
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SwitchingProcess(const SwitchingProcess&) = delete;
    SwitchingProcess& operator=(const SwitchingProcess&) = delete;

    // Whether the child switches still: false when it could not be started or a switch failed.
    bool switching() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    cctool::UniqueFd stop_;
};

}  // namespace frame_test
