#include "pipeline/SessionStorageLock.h"

namespace cgictl {

void SessionStorageLock::lock_shared() {
    // Without an upgrade waiting the gate is passed without its mutex: every command comes this way.
    if (m_upgrading.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> gate(m_gate);
        m_open.wait(gate, [this] { return !m_upgrading.load(std::memory_order_relaxed); });
    }
    m_lock.lock_shared();
}

bool SessionStorageLock::try_lock_shared() {
    return !m_upgrading.load(std::memory_order_acquire) && m_lock.try_lock_shared();
}

void SessionStorageLock::unlock_upgrade_and_lock() {
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_upgrading.store(true, std::memory_order_release);
    }
    m_lock.unlock_upgrade_and_lock();
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_upgrading.store(false, std::memory_order_release);
    }
    m_open.notify_all();
}

}  // namespace cgictl
