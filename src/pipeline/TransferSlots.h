#pragma once
// The handler threads file transfers may take together: the rest always serve logins and other actions.

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <ostream>
#include <string>
#include <utility>

namespace cgictl {

// At most `limit` transfers at once (at least one). Slots made `within` others are a share of theirs: each one
// taken there takes one of those too, so that these transfers never hold more than `limit` of the whole.
// Thread-safe.
class TransferSlots {
public:
    explicit TransferSlots(unsigned limit, boost::shared_ptr<TransferSlots> within = {})
        : m_limit(limit == 0 ? 1 : limit), m_within(std::move(within)) {}
    TransferSlots(const TransferSlots&) = delete;
    TransferSlots& operator=(const TransferSlots&) = delete;

    // One running transfer, made once tryTake has succeeded; its slot is free again when it is destroyed.
    class Slot {
    public:
        explicit Slot(boost::shared_ptr<TransferSlots> slots) : m_slots(std::move(slots)) {}
        ~Slot() {
            if (m_slots) m_slots->give();
        }
        Slot(Slot&& other) noexcept : m_slots(std::move(other.m_slots)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;

    private:
        boost::shared_ptr<TransferSlots> m_slots;
    };

    // Takes a slot; false when all are taken, here or in the slots these are within. Never waits.
    bool tryTake();
    // Frees a slot tryTake took (and its slot of the whole); each successful take is given back exactly once.
    void give();

    unsigned limit() const { return m_limit; }
    unsigned running();

private:
    const unsigned m_limit;
    const boost::shared_ptr<TransferSlots> m_within;
    std::mutex m_lock;
    unsigned m_running = 0;
};

// The error answer's text when every slot is taken.
inline constexpr char kTransfersTaken[] = "Too many file transfers are running at once; try again in a moment.";

// A slot of `slots` for what `subject` names (`action`'s answer or file); when every slot is taken, logs
// "<subject> refused: all <limit> transfer slots are taken." and raises Error::InternalServerError with
// kTransfersTaken. Never waits.
TransferSlots::Slot takeTransferSlot(const boost::shared_ptr<TransferSlots>& slots, const std::string& action,
                                     const std::string& subject);

// Waits, the transfer's slot still held, until the bytes written to `out` have left (waitUntilSent). A wait that
// fails on a good stream (the reader took nothing for the stall time, or the service stops) marks it bad, so that
// the request is cut as when the browser went away; the warning names the answer as `answer`.
void awaitAnswerSent(std::ostream& out, const std::string& answer);

// How many transfers `share` percent of `handlerThreads` allows: at least one, at most one fewer than the
// threads when there are several, so that one thread always stays for everything else.
unsigned transferLimit(int handlerThreads, unsigned sharePercent);

// How many of `transfers` slots downloads without a session may hold: half (at least one), so that anonymous
// readers, however slow, leave the logged-in users the other half.
unsigned anonymousTransferLimit(unsigned transfers);

}  // namespace cgictl
