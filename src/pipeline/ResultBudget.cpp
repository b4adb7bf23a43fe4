#include "pipeline/ResultBudget.h"

#include "frame/HeapPolicy.h"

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

std::uint64_t ResultBudget::usedBy(const std::string& sid) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_bySession.find(sid);
    return found == m_bySession.end() ? 0 : found->second;
}

bool ResultBudget::grow(std::uint64_t held, std::uint64_t size, const std::string& sid) {
    if (takeOrGiveBack(size - held, held, sid)) return true;
    if (!m_onShortage) return false;
    m_onShortage();
    return takeOrGiveBack(size, 0, sid);
}

bool ResultBudget::takeOrGiveBack(std::uint64_t bytes, std::uint64_t held, const std::string& sid) {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool fits = [&] {
        if (bytes > m_total - m_used) return false;
        if (sid.empty()) return true;
        const auto found = m_bySession.find(sid);
        return bytes <= m_perSession - (found == m_bySession.end() ? 0 : found->second);
    }();
    if (!fits) {
        giveLocked(held, sid);
        return false;
    }
    m_used += bytes;
    if (!sid.empty() && bytes != 0) m_bySession[sid] += bytes;
    return true;
}

void ResultBudget::give(std::uint64_t bytes, const std::string& sid) {
    std::lock_guard<std::mutex> lock(m_lock);
    giveLocked(bytes, sid);
}

void ResultBudget::giveLocked(std::uint64_t bytes, const std::string& sid) {
    if (bytes == 0) return;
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
    // A whole step only while there is room for it; an answer that needs no more than its size asks with the
    // shortage handler, once.
    const std::uint64_t wanted = std::min(std::max(size, m_held + kShareStep), m_budget->perAnswer());
    if (wanted > size && m_budget->tryTake(wanted - m_held, m_sid)) {
        m_held = wanted;
        return true;
    }
    if (!m_budget->grow(m_held, size, m_sid)) {
        m_held = 0;
        return false;
    }
    m_held = size;
    return true;
}

void ResultShare::settle(std::uint64_t size) {
    if (!m_budget || size >= m_held) return;
    m_budget->give(m_held - size, m_sid);
    m_held = size;
}

void ResultShare::release() {
    if (m_budget && m_held != 0) m_budget->give(m_held, m_sid);
    m_held = 0;
}

BudgetedAppendBuffer::Admit BudgetedAppendBuffer::admit(std::streamsize more) {
    if (m_overrun) return Admit::Refuse;
    const std::uint64_t size = (m_shortOfRoom ? m_counted : target().size()) + static_cast<std::uint64_t>(more);
    if (!m_shortOfRoom && m_share.cover(size)) {
        makeRoom(size);
        return Admit::Append;
    }
    if (!m_share.aloneFits(size)) {
        m_overrun = true;
        return Admit::Refuse;
    }
    if (!m_shortOfRoom) std::string().swap(target());
    m_shortOfRoom = true;
    m_counted = size;
    return Admit::Count;
}

// Past one step, the string grows no more through copies in an arena, each copy's block left there for good once
// freed: it takes one block of the per-answer bound at once, mapped apart, whose pages take memory only as they are
// written, and which goes back to the system with the answer.
void BudgetedAppendBuffer::makeRoom(std::uint64_t size) {
    std::string& answer = target();
    if (size <= answer.capacity() || size <= kShareStep || answer.capacity() >= kMappedBlockBytes) return;
    // A bound set very high would ask the system for more address space than it grants at once; past this an
    // answer grows as any string does.
    constexpr std::uint64_t kLargestBlock = std::uint64_t(256) << 20;
    const std::uint64_t block = std::max<std::uint64_t>(kMappedBlockBytes, std::min(m_share.bound(), kLargestBlock));
    if (size <= block) answer.reserve(static_cast<std::size_t>(block));
}

BudgetedAppendBuffer::int_type BudgetedAppendBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    switch (admit(1)) {
        case Admit::Append:
            return StringAppendBuffer::overflow(c);
        case Admit::Count:
            return c;
        case Admit::Refuse:
            break;
    }
    return traits_type::eof();
}

std::streamsize BudgetedAppendBuffer::xsputn(const char* s, std::streamsize n) {
    switch (admit(n)) {
        case Admit::Append:
            return StringAppendBuffer::xsputn(s, n);
        case Admit::Count:
            return n;
        case Admit::Refuse:
            break;
    }
    return 0;
}

}  // namespace cgictl
