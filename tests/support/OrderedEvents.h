#pragma once
// What the threads of a test did, in the order they did it.

#include <mutex>
#include <string>
#include <vector>

class OrderedEvents {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};
