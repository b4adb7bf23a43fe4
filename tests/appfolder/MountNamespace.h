#pragma once
// A child process with a mount namespace of its own, for the tests that need a mount: what it mounts is seen by no
// other process and goes with it, however the test ends. Or with a pid namespace of its own too.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "cctool/UniqueFd.h"

namespace frame_test {

// A mount the kernel did not let this process make (a container without the right to).
struct MountRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A mount made in the child; throws MountRefused, or another error with the reason.
inline void mountOrThrow(const char* source, const std::filesystem::path& target, const char* type, unsigned long flags,
                         const char* data = nullptr) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) {
        const int error = errno;
        const std::string reason = "mount at " + target.string() + ": " + std::strerror(error);
        if (error == EPERM) {
            throw MountRefused(reason);
        }
        throw std::runtime_error(reason);
    }
}

// What the child answered: `refused` when it was not let to make its mounts, with the reason in `text`.
struct ChildAnswer {
    bool refused = false;
    std::string text;
};

// The text `body` returns (empty: all held), run in a child process. A body that throws answers "failed: <what>";
// one that throws MountRefused is refused.
inline ChildAnswer inChildProcess(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {false, std::string("pipe: ") + std::strerror(errno)};
    }
    cctool::UniqueFd readEnd(ends[0]);
    cctool::UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        readEnd.reset();
        std::string answer;  // its first character says how it ended: Answered, Refused or Failed
        try {
            answer = "A" + body();
        } catch (const MountRefused& refused) {
            answer = std::string("R") + refused.what();
        } catch (const std::exception& error) {
            answer = std::string("F") + error.what();
        }
        for (std::size_t at = 0; at < answer.size();) {
            const ssize_t written = ::write(writeEnd.get(), answer.data() + at, answer.size() - at);
            if (written <= 0) {
                break;
            }
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);  // nothing of the test program's own ending runs twice
    }
    writeEnd.reset();
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || answer.empty()) {
        return {false, "the child ended without an answer"};
    }
    return {answer[0] == 'R', (answer[0] == 'F' ? "failed: " : "") + answer.substr(1)};
}

// The same in a child process with a mount namespace of its own whose mounts are private.
inline ChildAnswer inMountNamespaceOfItsOwn(const std::function<std::string()>& body) {
    return inChildProcess([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            const int error = errno;
            throw MountRefused(std::string("a mount namespace of its own: ") + std::strerror(error));
        }
        mountOrThrow(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
        return body();
    });
}

// The same in the first process of a pid namespace of its own, with that namespace's /proc, as a quillon in a
// container sees the machine: no process outside the namespace has a pid there, and /proc/locks leaves out the
// flocks such processes hold.
inline ChildAnswer inPidNamespaceOfItsOwn(const std::function<std::string()>& body) {
    return inMountNamespaceOfItsOwn([&] {
        if (::unshare(CLONE_NEWPID) != 0) {
            const int error = errno;
            throw MountRefused(std::string("a pid namespace of its own: ") + std::strerror(error));
        }
        // The namespace's first process is the next child.
        const ChildAnswer inside = inChildProcess([&] {
            mountOrThrow("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
            return body();
        });
        if (inside.refused) {
            throw MountRefused(inside.text);
        }
        return inside.text;
    });
}

}  // namespace frame_test
