#pragma once
// A step of another process's landed right before this process asks whether a folder holds a held one (the marks
// above a hold, FlockHolder.h), whatever the machine's speed: what falls there only on a rare run otherwise (another
// start's hold between two of a look's system calls) falls there on every run.

#include <filesystem>
#include <functional>

namespace frame_test {

// Runs `step` once, right before the `nth` question (from 1) this process asks of the marks above a hold on the folder
// that `folder` names when asked; an empty `step` drops the one pending. The test program's own fcntl does so and
// passes every call on unchanged. One step at a time; not thread-safe.
void beforeMarksQuestion(const std::filesystem::path& folder, int nth, std::function<void()> step);

}  // namespace frame_test
