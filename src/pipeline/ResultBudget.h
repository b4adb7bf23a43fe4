#pragma once
// The memory that answers held whole (a result waiting for its poll, an answer made before it is sent) may take.

#include "frame/StringAppendBuffer.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace cgictl {

// Each answer may take at most `perAnswer` bytes, the answers of one session at most `perSession`, all answers
// together at most `total`. Thread-safe.
class ResultBudget {
public:
    ResultBudget(std::uint64_t perAnswer, std::uint64_t total, std::uint64_t perSession = UINT64_MAX)
        : m_perAnswer(perAnswer), m_perSession(perSession), m_total(total) {}
    ResultBudget(const ResultBudget&) = delete;
    ResultBudget& operator=(const ResultBudget&) = delete;

    std::uint64_t perAnswer() const { return m_perAnswer; }
    std::uint64_t used();
    // What session `sid` holds now.
    std::uint64_t usedBy(const std::string& sid);

    // Called, with no lock of the budget held, when a take finds no room: it may give bytes back (drop results
    // nobody collected in time) before the take is tried once more. Set at start-up, before any take.
    void setShortageHandler(boost::function<void()> handler) { m_onShortage = std::move(handler); }

    // Grows what one answer of session `sid` ("": an answer of no session, bound by the total only) holds from
    // `held` bytes to `size` when they fit, after the shortage handler has run when they did not at first. An answer
    // that finds no room is refused whatever it holds, so it gives back its `held` bytes in the same step: no other
    // answer finds them taken meanwhile, and a refused answer keeps its room no longer than the step that refuses
    // it. False: the answer holds nothing.
    bool grow(std::uint64_t held, std::uint64_t size, const std::string& sid);
    // Takes `bytes` more for session `sid` when they fit, without the shortage handler; false (nothing taken)
    // otherwise.
    bool tryTake(std::uint64_t bytes, const std::string& sid) { return takeOrGiveBack(bytes, 0, sid); }
    void give(std::uint64_t bytes, const std::string& sid);

private:
    // Takes `bytes` more when they fit; gives back `held` otherwise.
    bool takeOrGiveBack(std::uint64_t bytes, std::uint64_t held, const std::string& sid);
    // With m_lock held.
    void giveLocked(std::uint64_t bytes, const std::string& sid);

    boost::function<void()> m_onShortage;
    const std::uint64_t m_perAnswer;
    const std::uint64_t m_perSession;
    const std::uint64_t m_total;
    std::mutex m_lock;
    std::uint64_t m_used = 0;                          // under m_lock
    std::map<std::string, std::uint64_t> m_bySession;  // under m_lock; no entry for nothing held
};

// A session's share of the bytes: its share of the held places (`perSessionPlaces` of `places`), but at least one
// whole answer. The total when places are not shared out (either is 0).
std::uint64_t sessionShareOf(std::uint64_t perAnswer, std::uint64_t total, unsigned perSessionPlaces, unsigned places);

// One answer's part of a budget, given back when released or destroyed. Without a budget every size fits.
// Not thread-safe; one answer is made by one thread at a time.
class ResultShare {
public:
    ResultShare() = default;
    explicit ResultShare(boost::shared_ptr<ResultBudget> budget, std::string sid = "")
        : m_budget(std::move(budget)), m_sid(std::move(sid)) {}
    ~ResultShare() { release(); }
    ResultShare(const ResultShare&) = delete;
    ResultShare& operator=(const ResultShare&) = delete;

    // Whether an answer of `size` bytes fits: within the per-answer bound, and the total has room for what this
    // share does not hold yet (taken in steps while there is room for them, so that a growing answer asks the
    // total seldom). When the room is taken, what the share held goes back at once (see ResultBudget::grow).
    bool cover(std::uint64_t size);
    // Keeps `size` bytes of what is held (a finished answer's own size) and gives back the rest of the steps.
    void settle(std::uint64_t size);
    // Whether an answer of `size` bytes is within the per-answer bound, whatever the others hold.
    bool aloneFits(std::uint64_t size) const { return !m_budget || size <= m_budget->perAnswer(); }
    // The per-answer bound; 0 without a budget, where no size is bound.
    std::uint64_t bound() const { return m_budget ? m_budget->perAnswer() : 0; }
    void release();
    // Gives back what is held and draws on `budget`, for session `sid`, from now on.
    void reset(boost::shared_ptr<ResultBudget> budget, std::string sid) {
        release();
        m_budget = std::move(budget);
        m_sid = std::move(sid);
    }

private:
    boost::shared_ptr<ResultBudget> m_budget;
    std::string m_sid;
    std::uint64_t m_held = 0;
};

// Appends to a string, as StringAppendBuffer does, as long as the string stays covered by `share`. A write that
// would take the answer past the per-answer bound fails (the writing stream goes bad) and marks the buffer
// overrun. One that finds the budget's room taken though the answer alone would fit marks it short of room: the
// answer is refused, so the string is emptied and its block freed at once, as its room was given back; the writing
// goes on, only counted, until it ends or passes the per-answer bound, so that the caller can tell the two
// refusals apart. A writer that keeps a place in the string must not rely on it once the stream has written. Past its
// first MiB the string takes one block of the per-answer bound (at least kMappedBlockBytes, mapped apart from the heap)
// at once, so that it is not copied as it grows. Writers that append to the string itself (appendTarget) are checked by
// the caller once they are done.
class BudgetedAppendBuffer : public StringAppendBuffer {
public:
    BudgetedAppendBuffer(std::string& target, ResultShare& share) : StringAppendBuffer(target), m_share(share) {}

    // Past the per-answer bound.
    bool overrun() const { return m_overrun; }
    // Within the per-answer bound so far, but not taken in for want of room.
    bool shortOfRoom() const { return m_shortOfRoom && !m_overrun; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    enum class Admit { Append, Count, Refuse };
    Admit admit(std::streamsize more);
    void makeRoom(std::uint64_t size);

    ResultShare& m_share;
    bool m_overrun = false;
    bool m_shortOfRoom = false;
    std::uint64_t m_counted = 0;  // the answer's size once short of room
};

}  // namespace cgictl
