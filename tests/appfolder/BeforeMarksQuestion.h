#pragma once
// A step of another process's landed right before this process asks a question of a folder's marks (FlockHolder.h),
// whatever the machine's speed: what falls there only on a rare run otherwise (another start's hold, or its letting
// go, between two of a look's system calls) falls there on every run.

#include <filesystem>
#include <functional>

namespace frame_test {

// The questions a look asks of a folder's marks.
enum class MarksQuestion {
    Held,       // whether it is held at all
    Starting,   // whether a start under way holds it
    HeldAlone,  // whether it is held alone
    HeldBelow   // whether it holds a held one (the marks above a hold)
};

// Runs `step` once, right before the `nth` question `question` (from 1) this process asks of the folder that `folder`
// names when asked; an empty `step` drops the one pending. The test program's own fcntl does so and passes every call
// on unchanged. One step at a time; not thread-safe.
void beforeMarksQuestion(const std::filesystem::path& folder, int nth, std::function<void()> step,
                         MarksQuestion question = MarksQuestion::HeldBelow);

}  // namespace frame_test
