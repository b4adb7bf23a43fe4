/*
 * Implements a counting semaphore on top of WaitObjectImpl. Impl keeps the count under guard_:
 * release raises it and wakes the waiters, and each of them retests through consumeSignal and
 * takes one if any is left. The outer class checks the limits and forwards its calls.
 */
#include "cctool/threading/Semaphore.h"

#include "cctool/threading/ThreadingErrors.h"

namespace cctool {
namespace threading {

class Semaphore::Impl : public WaitObjectImpl {
public:
    Impl(int initialCount, int maximumCount) : count_(initialCount), maximum_(maximumCount) {}

    int release(int count) {
        int previous = 0;
        {
            std::lock_guard<std::mutex> lock(guard_);
            // Subtracts rather than adds because count_ + count could overflow: with a maximum of
            // INT_MAX and count_ at 1, releasing INT_MAX is refused here.
            if (count <= 0 || count > maximum_ - count_) {
                throw SemaphoreError(6, __FILE__, __LINE__);
            }
            previous = count_;
            count_ += count;
        }
        notifyAll();
        return previous;
    }

private:
    bool consumeSignal() override {
        if (count_ == 0) {
            return false;
        }
        --count_;
        return true;
    }

    int count_;
    const int maximum_;
};

Semaphore::Semaphore(int initialCount, int maximumCount) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        throw SemaphoreError(3, __FILE__, __LINE__);
    }
    impl_ = std::make_unique<Impl>(initialCount, maximumCount);
}

Semaphore::~Semaphore() = default;

bool Semaphore::wait(std::uint32_t milliseconds) { return impl_->wait(milliseconds); }

void Semaphore::wait() { impl_->wait(); }

int Semaphore::release(int count) { return impl_->release(count); }

IWaitExtendedSupport* Semaphore::getWaitExtendedSupport() { return impl_.get(); }

}  // namespace threading
}  // namespace cctool
