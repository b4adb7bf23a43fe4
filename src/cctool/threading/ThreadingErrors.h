#pragma once

#include "cctool/Error.h"

namespace cctool {
namespace threading {

// Raised by the waits: code 0 the wait failed, 1 the object has no handle,
// 3 the wait ended on an abandoned object.
class WaitError : public Error {
public:
    WaitError(int code, const char* file, int line);
    ~WaitError() override;
};

// Raised by semaphores: code 1 no handle, 3 creation failed, 5 creation refused (access denied),
// 6 the release failed (for example above the maximum count).
class SemaphoreError : public Error {
public:
    SemaphoreError(int code, const char* file, int line);
    ~SemaphoreError() override;
};

}  // namespace threading
}  // namespace cctool
