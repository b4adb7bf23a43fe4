/*
 * Blocks on a condition variable until consumeSignal succeeds; the predicate runs under guard_, so
 * testing and taking the signal are one step.
 */
#include "cctool/threading/WaitObject.h"

#include <chrono>

namespace cctool {
namespace threading {

bool WaitObjectImpl::wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(guard_);
    return signalled_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return consumeSignal(); });
}

void WaitObjectImpl::wait() {
    std::unique_lock<std::mutex> lock(guard_);
    signalled_.wait(lock, [this] { return consumeSignal(); });
}

}  // namespace threading
}  // namespace cctool
