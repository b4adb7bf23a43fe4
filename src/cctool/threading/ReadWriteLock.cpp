#include "cctool/threading/ReadWriteLock.h"

#include <climits>

#include "cctool/threading/Mutex.h"
#include "cctool/threading/Semaphore.h"

namespace cctool {
namespace threading {

// Ownership passes to waiters inside unlock (active is set for them before they wake), so a
// woken thread never has to compete again.
struct ReadWriteLock::State {
    Mutex guard;
    int waitingReaders = 0;
    int waitingWriters = 0;
    int active = 0;  // > 0: that many readers; -1: one writer; 0: free
    Semaphore readers{0, INT_MAX};
    Semaphore writers{0, INT_MAX};
};

ReadWriteLock::ReadWriteLock() : state_(std::make_unique<State>()) {}

ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::lockShared() {
    {
        ScopedLock guard(state_->guard);
        if (state_->waitingWriters == 0 && state_->active >= 0) {
            ++state_->active;
            return;
        }
        ++state_->waitingReaders;
    }
    state_->readers.wait();
}

void ReadWriteLock::lock() {
    {
        ScopedLock guard(state_->guard);
        if (state_->active == 0) {
            state_->active = -1;
            return;
        }
        ++state_->waitingWriters;
    }
    state_->writers.wait();
}

void ReadWriteLock::unlock() {
    ScopedLock guard(state_->guard);
    if (state_->active > 0) {
        --state_->active;
    } else {
        ++state_->active;
    }
    if (state_->active != 0) {
        return;
    }
    if (state_->waitingWriters > 0) {
        state_->active = -1;
        --state_->waitingWriters;
        state_->writers.release(1);
    } else if (state_->waitingReaders > 0) {
        state_->active = state_->waitingReaders;
        state_->waitingReaders = 0;
        state_->readers.release(state_->active);
    }
}

}  // namespace threading
}  // namespace cctool
