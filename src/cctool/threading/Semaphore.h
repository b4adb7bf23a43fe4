#pragma once

#include <cstdint>
#include <memory>

#include "cctool/threading/WaitObject.h"

namespace cctool {
namespace threading {

class ISemaphore : public IWaitObject {
public:
    ~ISemaphore() override = default;
    // Adds `count` (> 0) to the semaphore; returns the count before. Raises SemaphoreError
    // code 6 when `count` is not positive or the maximum would be exceeded (nothing changes then).
    virtual int release(int count) = 0;
};

// A counting semaphore with a maximum. A successful wait takes one from the count.
// Thread-safe; not copyable.
class Semaphore : public ISemaphore, public IWaitExtendedSupportProvider {
public:
    // Requires 0 <= initialCount <= maximumCount and maximumCount > 0, else SemaphoreError code 3.
    Semaphore(int initialCount, int maximumCount);
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool wait(std::uint32_t milliseconds) override;
    void wait() override;
    int release(int count) override;
    IWaitExtendedSupport* getWaitExtendedSupport() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace threading
}  // namespace cctool
