#include "pipeline/ResultBudget.h"

#include <algorithm>

namespace cgictl {

namespace {

// A growing answer takes room from the total in steps of this size.
constexpr std::uint64_t kShareStep = 1 << 20;

}  // namespace

std::uint64_t ResultBudget::used() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_used;
}

bool ResultBudget::take(std::uint64_t bytes, const std::string& sid) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (bytes > m_total - m_used) return false;
    if (!sid.empty()) {
        std::uint64_t& session = m_bySession[sid];
        if (bytes > m_perSession - session) {
            if (session == 0) m_bySession.erase(sid);
            return false;
        }
        session += bytes;
    }
    m_used += bytes;
    return true;
}

void ResultBudget::give(std::uint64_t bytes, const std::string& sid) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_used -= bytes;
    if (sid.empty()) return;
    const auto found = m_bySession.find(sid);
    if (found != m_bySession.end() && (found->second -= bytes) == 0) m_bySession.erase(found);
}

std::uint64_t sessionShareOf(std::uint64_t perAnswer, std::uint64_t total, unsigned perSessionPlaces, unsigned places) {
    if (perSessionPlaces == 0 || places == 0) return total;
    return std::min(total, std::max(perAnswer, total / places * perSessionPlaces));
}

bool ResultShare::cover(std::uint64_t size) {
    if (!m_budget) return true;
    if (size > m_budget->perAnswer()) return false;
    if (size <= m_held) return true;
    const std::uint64_t wanted = std::min(std::max(size, m_held + kShareStep), m_budget->perAnswer());
    if (m_budget->take(wanted - m_held, m_sid)) {
        m_held = wanted;
        return true;
    }
    if (!m_budget->take(size - m_held, m_sid)) return false;
    m_held = size;
    return true;
}

void ResultShare::release() {
    if (m_budget && m_held != 0) m_budget->give(m_held, m_sid);
    m_held = 0;
}

bool BudgetedAppendBuffer::fits(std::streamsize more) {
    if (!m_overrun && m_share.cover(target().size() + static_cast<std::uint64_t>(more))) return true;
    m_overrun = true;
    return false;
}

BudgetedAppendBuffer::int_type BudgetedAppendBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return fits(1) ? StringAppendBuffer::overflow(c) : traits_type::eof();
}

std::streamsize BudgetedAppendBuffer::xsputn(const char* s, std::streamsize n) {
    return fits(n) ? StringAppendBuffer::xsputn(s, n) : 0;
}

}  // namespace cgictl
