#include "pipeline/SessionStorageLock.h"

namespace cgictl {

void SessionStorageLock::lock_shared() {
    {
        std::unique_lock<std::mutex> gate(m_gate);
        m_open.wait(gate, [this] { return !m_upgrading; });
    }
    m_lock.lock_shared();
}

bool SessionStorageLock::try_lock_shared() {
    {
        std::lock_guard<std::mutex> gate(m_gate);
        if (m_upgrading) return false;
    }
    return m_lock.try_lock_shared();
}

void SessionStorageLock::unlock_upgrade_and_lock() {
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_upgrading = true;
    }
    m_lock.unlock_upgrade_and_lock();
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_upgrading = false;
    }
    m_open.notify_all();
}

}  // namespace cgictl
