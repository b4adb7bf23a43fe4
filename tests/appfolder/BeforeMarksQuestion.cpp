#include "BeforeMarksQuestion.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <utility>

// The fcntl a sanitizer's runtime puts before the C library's, where the program has one.
extern "C" int __interceptor_fcntl(int fd, int cmd, ...) __attribute__((weak));

namespace {

// The byte a hold marks on each folder above it (FlockHolder.cpp).
constexpr off_t kHeldBelowByte = 3;

struct PendingStep {
    std::filesystem::path folder;
    int questionsLeft = 0;
    std::function<void()> step;  // none: nothing pending
};

PendingStep& pendingStep() {
    static PendingStep pending;
    return pending;
}

// Whether the call is the question the pending step waits for.
bool isPendingQuestion(int fd, int cmd, const void* argument) {
    PendingStep& pending = pendingStep();
    if (!pending.step || cmd != F_OFD_GETLK || static_cast<const struct flock*>(argument)->l_start != kHeldBelowByte) {
        return false;
    }
    struct stat asked {};
    struct stat named {};
    return ::fstat(fd, &asked) == 0 && ::stat(pending.folder.c_str(), &named) == 0 && asked.st_dev == named.st_dev &&
           asked.st_ino == named.st_ino && --pending.questionsLeft == 0;
}

}  // namespace

namespace frame_test {

void beforeMarksQuestion(const std::filesystem::path& folder, int nth, std::function<void()> step) {
    pendingStep() = PendingStep{folder, nth, std::move(step)};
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
