#pragma once

#include <memory>

namespace cctool {
namespace threading {

// A writer-preferring read/write lock: a waiting writer goes before waiting readers, a new reader
// queues behind a waiting writer, and a leaving writer admits all waiting readers at once.
// Not re-entrant: a thread that takes it again while a writer waits blocks forever.
// Thread-safe; not copyable.
class ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockShared();
    void lock();
    // Releases whichever mode the calling thread holds.
    void unlock();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Holds a ReadWriteLock shared for its lifetime.
class ReadLock {
public:
    explicit ReadLock(ReadWriteLock& lock) : lock_(lock) { lock_.lockShared(); }
    ~ReadLock() { lock_.unlock(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    ReadWriteLock& lock_;
};

// Holds a ReadWriteLock exclusively for its lifetime.
class WriteLock {
public:
    explicit WriteLock(ReadWriteLock& lock) : lock_(lock) { lock_.lock(); }
    ~WriteLock() { lock_.unlock(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    ReadWriteLock& lock_;
};

}  // namespace threading
}  // namespace cctool
