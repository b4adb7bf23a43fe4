#pragma once
// Another process that switches two entries of a folder without pause, each switch one rename that exchanges them:
// whatever looks at either name meets one entry or the other, and a second look may meet the other one.

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>

#include "LoopingProcess.h"

namespace frame_test {

// A child process that exchanges the entries `one` and `other` (of one folder) again and again until the object's
// end; they may be either way round then. Its child only renames and reads a pipe, so it may be forked beside threads.
class SwitchingProcess {
public:
    SwitchingProcess(const std::filesystem::path& one, const std::filesystem::path& other)
        : loop_([one, other] {
              return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
          }) {}

    // Whether the child switches still: false when it could not be started or a switch failed.
    bool switching() const { return loop_.running(); }

private:
    LoopingProcess loop_;
};

}  // namespace frame_test
