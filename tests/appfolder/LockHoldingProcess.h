#pragma once
// Another process that holds an application folder's lock: only a second process shows what a second start
// beside a running one meets.

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "appfolder/ApplicationFolderLock.h"

namespace frame_test {

// How a LockHoldingProcess takes its hold: at construction, or when asked (take()); in the caller's pid namespace, or
// as the first process of one of its own, as a quillon in a container.
struct HoldingOptions {
    bool whenAsked = false;
    bool ownPidNamespace = false;
};

// A child process that takes the folder's lock at construction and holds it until release(); it lives on until
// the object's end. Fork it while the test runs no other thread.
class LockHoldingProcess {
public:
    // What the child holds: made at its start, destroyed at release().
    using Hold = std::function<std::shared_ptr<const void>()>;

    explicit LockHoldingProcess(const std::filesystem::path& folder)
        : LockHoldingProcess([folder] { return std::make_shared<const cgictl::ApplicationFolderLock>(folder); }) {}
    // A child that holds what `hold` makes: a running quillon's application folder owner, say.
    explicit LockHoldingProcess(const Hold& hold, HoldingOptions options = {}) {
        int commands[2];
        int reports[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(reports[0]);
            if (options.ownPidNamespace) {
                enterPidNamespaceOfItsOwn(reports[1]);
            }
            if (options.whenAsked && !awaitCommand(commands[0])) {
                ::_exit(0);
            }
            holdInChild(hold, commands[0], reports[1]);
        }
        ::close(commands[0]);
        ::close(reports[1]);
        commands_ = commands[1];
        reports_ = reports[0];
        held_ = pid_ > 0 && !options.whenAsked && nextReport() == 'h';
    }
    ~LockHoldingProcess() {
        ::close(commands_);  // the child ends once it reads the end
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(reports_);
    }
    LockHoldingProcess(const LockHoldingProcess&) = delete;
    LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child took the lock.
    bool held() const { return held_; }
    // Has a child made `whenAsked` take its hold: 'h' once held, 'f' when that failed, 'n' when it could not have a
    // pid namespace of its own.
    char take() {
        const char command = 'g';
        const char report = ::write(commands_, &command, 1) == 1 ? nextReport() : 'f';
        held_ = report == 'h';
        return report != 0 ? report : 'f';
    }
    // Has the child destroy its lock object and stay alive; true once it reports that done.
    bool release() {
        const char command = 'r';
        return ::write(commands_, &command, 1) == 1 && nextReport() == 'r';
    }

private:
    char nextReport() const {
        char report = 0;
        return ::read(reports_, &report, 1) == 1 ? report : 0;
    }

    // In the child: goes on as the first process of a pid namespace of its own, its parent waiting for it.
    static void enterPidNamespaceOfItsOwn(int reports) {
        if (::unshare(CLONE_NEWPID) != 0) {
            report(reports, 'n');
            ::_exit(1);
        }
        if (const pid_t first = ::fork(); first != 0) {
            ::waitpid(first, nullptr, 0);
            ::_exit(0);
        }
    }
    static bool awaitCommand(int commands) {
        char command = 0;
        return ::read(commands, &command, 1) == 1;
    }

    [[noreturn]] static void holdInChild(const Hold& hold, int commands, int reports) {
        char command = 0;
        try {
            const std::shared_ptr<const void> held = hold();
            report(reports, 'h');
            [[maybe_unused]] const ssize_t got = ::read(commands, &command, 1);
        } catch (...) {
            report(reports, 'f');
        }
        report(reports, 'r');
        while (::read(commands, &command, 1) == 1) {
        }
        ::_exit(0);
    }

    static void report(int reports, char what) { [[maybe_unused]] const ssize_t put = ::write(reports, &what, 1); }

    pid_t pid_ = -1;
    int commands_ = -1;
    int reports_ = -1;
    bool held_ = false;
};

}  // namespace frame_test
