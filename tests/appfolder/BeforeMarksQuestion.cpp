#include "BeforeMarksQuestion.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <utility>

// The fcntl a sanitizer's runtime puts before the C library's, where the program has one.
extern "C" int __interceptor_fcntl(int fd, int cmd, ...) __attribute__((weak));

namespace {

// The bytes of a folder a question asks (FlockHolder.cpp): a hold alone marks byte 0, a shared one byte 1, a start
// under way byte 2, and a hold each folder above it byte 3.
struct AskedBytes {
    off_t start = 0;
    off_t length = 0;
};

AskedBytes askedBytes(frame_test::MarksQuestion question) {
    switch (question) {
        case frame_test::MarksQuestion::Held:
            return {0, 2};
        case frame_test::MarksQuestion::Starting:
            return {2, 1};
        case frame_test::MarksQuestion::HeldAlone:
            return {0, 1};
        case frame_test::MarksQuestion::HeldBelow:
            break;
    }
    return {3, 1};
}

struct PendingStep {
    std::filesystem::path folder;
    int questionsLeft = 0;
    std::function<void()> step;  // none: nothing pending
    AskedBytes asked;
};

PendingStep& pendingStep() {
    static PendingStep pending;
    return pending;
}

// Whether the call is the question the pending step waits for.
bool isPendingQuestion(int fd, int cmd, const void* argument) {
    PendingStep& pending = pendingStep();
    const auto* const range = static_cast<const struct flock*>(argument);
    if (!pending.step || cmd != F_OFD_GETLK || range->l_start != pending.asked.start ||
        range->l_len != pending.asked.length) {
        return false;
    }
    struct stat asked {};
    struct stat named {};
    return ::fstat(fd, &asked) == 0 && ::stat(pending.folder.c_str(), &named) == 0 && asked.st_dev == named.st_dev &&
           asked.st_ino == named.st_ino && --pending.questionsLeft == 0;
}

}  // namespace

namespace frame_test {

void beforeMarksQuestion(const std::filesystem::path& folder, int nth, std::function<void()> step,
                         MarksQuestion question) {
    pendingStep() = PendingStep{folder, nth, std::move(step), askedBytes(question)};
}

}  // namespace frame_test

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list arguments;
    va_start(arguments, cmd);
    // As the C library reads it: every command takes one argument at most, an int or a pointer.
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    if (isPendingQuestion(fd, cmd, argument)) {
        const std::function<void()> step = std::exchange(pendingStep().step, nullptr);
        step();
    }
    using Fcntl = int (*)(int, int, ...);
    static const Fcntl next =
        __interceptor_fcntl != nullptr ? __interceptor_fcntl : reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl"));
    return next(fd, cmd, argument);
}
