#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cctool {
namespace threading {

// Something a thread can wait for.
class IWaitObject {
public:
    virtual ~IWaitObject() = default;
    // True when the object was signalled within `milliseconds` (0 polls), false when the time ran out.
    virtual bool wait(std::uint32_t milliseconds) = 0;
    // Returns once the object was signalled.
    virtual void wait() = 0;
};

// Marker for the implementation behind a wait object.
class IWaitExtendedSupport {
public:
    virtual ~IWaitExtendedSupport() = default;
};

class IWaitExtendedSupportProvider {
public:
    virtual ~IWaitExtendedSupportProvider() = default;
    // The object's implementation; owned by the provider.
    virtual IWaitExtendedSupport* getWaitExtendedSupport() = 0;
};

// The state a wait blocks on: a guard, a condition and a signal test that a successful wait
// consumes (a semaphore's count, for example). Derived classes change the signal state under
// `guard_` and call `notify`.
class WaitObjectImpl : public IWaitExtendedSupport {
public:
    ~WaitObjectImpl() override = default;

    // See IWaitObject.
    bool wait(std::uint32_t milliseconds);
    void wait();

protected:
    // Called with `guard_` held: true, and the signal consumed, when the object is signalled.
    virtual bool consumeSignal() = 0;
    void notifyAll() { signalled_.notify_all(); }

    std::mutex guard_;

private:
    std::condition_variable signalled_;
};

}  // namespace threading
}  // namespace cctool
