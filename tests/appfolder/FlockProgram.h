#pragma once
// Another program that holds a folder with flock(1), as an administrator's script may: a lock of the kind quillon
// takes, without quillon's mark.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cctool/UniqueFd.h"

namespace frame_test {

// flock(1) holding `folder` alone (-x) for the object's life. Spawned, so that it holds none of this process's
// descriptors (those of the folders a running owner holds locked among them), as a program started apart does not.
class FlockProgram {
public:
    explicit FlockProgram(const std::filesystem::path& folder) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        input_.reset(input[1]);
        const cctool::UniqueFd inputEnd(input[0]);
        if (::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        output_.reset(output[0]);
        const cctool::UniqueFd outputEnd(output[1]);
        std::vector<std::string> words{"flock", "-x", "-n", folder.string(), "-c", "echo held; exec cat"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, inputEnd.get(), STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, outputEnd.get(), STDOUT_FILENO);
        if (::posix_spawnp(&pid_, "flock", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~FlockProgram() {
        input_.reset();  // cat sees the end, and flock ends with it
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FlockProgram(const FlockProgram&) = delete;
    FlockProgram& operator=(const FlockProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the program holds the folder; false when it could not.
    bool held() const {
        char said[5] = {};
        return pid_ > 0 && ::read(output_.get(), said, 4) == 4 && std::string(said) == "held";
    }

private:
    pid_t pid_ = -1;
    cctool::UniqueFd input_;
    cctool::UniqueFd output_;
};

}  // namespace frame_test
