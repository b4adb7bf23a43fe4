#pragma once
// The lock of the session storage.

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace cgictl {

// boost's shared mutex, except that an upgrade to exclusive holds back new shared holders while it waits. boost's
// own upgrade lets them in, so commands whose shared holds overlap without a gap (a few long ones of one or two
// sessions) kept a login, a logout or an expiry waiting without end, and the logins behind it on their handler
// threads. Used through boost's shared_lock, upgrade_lock, upgrade_to_unique_lock and unique_lock. (cctool's
// writer-preferring ReadWriteLock has no upgrade mode, which logins need: they hold it while they connect, with
// commands still running.)
//
// Only a thread that holds the upgrade lock upgrades, and it holds nothing a shared holder waits for; a thread held
// back holds no part of this lock. A thread must not take the shared lock while it holds it already.
class SessionStorageLock {
public:
    SessionStorageLock() = default;
    SessionStorageLock(const SessionStorageLock&) = delete;
    SessionStorageLock& operator=(const SessionStorageLock&) = delete;

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared() { m_lock.unlock_shared(); }
    void lock_upgrade() { m_lock.lock_upgrade(); }
    void unlock_upgrade() { m_lock.unlock_upgrade(); }
    void unlock_upgrade_and_lock();
    void unlock_and_lock_upgrade() { m_lock.unlock_and_lock_upgrade(); }
    void lock() { m_lock.lock(); }
    bool try_lock() { return m_lock.try_lock(); }
    void unlock() { m_lock.unlock(); }

private:
    boost::shared_mutex m_lock;
    std::mutex m_gate;
    std::condition_variable m_open;
    std::atomic<bool> m_upgrading{false};  // changed under m_gate
};

}  // namespace cgictl
