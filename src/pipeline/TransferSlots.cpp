/*
 * Caps concurrent transfers with a counter under a mutex, optionally nested in a larger set of
 * slots. A transfer takes its slot first, writes its answer, then waits for the bytes to leave
 * while still holding the slot. The limits themselves are worked out by the two functions at the
 * end.
 */
#include "pipeline/TransferSlots.h"

#include "fastcgi_transport/AnswerSent.h"
#include "frame/Error.h"
#include "trace/Log.h"

#include <algorithm>
#include <cstdint>

namespace cgictl {

bool TransferSlots::tryTake() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running >= m_limit) return false;
    // The outer slots are asked before the count goes up, so their refusal leaves nothing to undo.
    // This lock stays held meanwhile, which fixes the lock order as inner before outer, in give as
    // well.
    if (m_within && !m_within->tryTake()) return false;
    ++m_running;
    return true;
}

void TransferSlots::give() {
    std::lock_guard<std::mutex> lock(m_lock);
    --m_running;
    if (m_within) m_within->give();
}

unsigned TransferSlots::running() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

TransferSlots::Slot takeTransferSlot(const boost::shared_ptr<TransferSlots>& slots, const std::string& action,
                                     const std::string& subject) {
    if (!slots->tryTake()) {
        QLOG_ERROR << subject << " refused: all " << slots->limit() << " transfer slots are taken.";
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_action(action) << Error::errinfo_message(kTransfersTaken));
    }
    return TransferSlots::Slot(slots);
}

void awaitAnswerSent(std::ostream& out, const std::string& answer) {
    // A stream that is already bad needs no second cut and no warning.
    if (waitUntilSent(out) || out.bad()) return;
    QLOG_TEXT(cctrace::Level::Warning) << answer << " was not taken in time; its connection is cut.";
    out.setstate(std::ios::badbit);
}

unsigned transferLimit(int handlerThreads, unsigned sharePercent) {
    const std::uint64_t threads = handlerThreads > 0 ? static_cast<std::uint64_t>(handlerThreads) : 1;
    // In 64 bits the product cannot overflow. For 8 threads, 50 percent gives 4 and 100 percent is
    // capped at 7; a single thread still gets 1.
    const std::uint64_t share = threads * std::min(sharePercent, 100u) / 100;
    const std::uint64_t most = threads > 1 ? threads - 1 : 1;
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min(share, most)));
}

unsigned anonymousTransferLimit(unsigned transfers) { return std::max(1u, transfers / 2); }

}  // namespace cgictl
