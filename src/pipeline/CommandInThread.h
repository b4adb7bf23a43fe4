#pragma once

#include "frame/Timer.h"
#include "pipeline/CGI.h"
#include "pipeline/ResultBudget.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"
#include "pipeline/TransferSlots.h"

#include <boost/exception/exception.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace cgictl {

class ISessionOptions;

// One run of one request-level action. Keeps its own copy of the request; operator() runs
// workingFunction once on the calling thread, turns every error of it into the JSON error
// answer as the result, and then publishes the finished flag under the command's own lock, so
// that another thread (a poll) may collect the result.
// Made by the command creator and held by boost::shared_ptr. Subclasses read their parameters
// from m_cgi only and reach the sessions through m_pStorage under m_pStorageLock.
class CommandInThread {
public:
    CommandInThread(const ISessionOptions* options, SessionStorage* storage, SessionStorageLock* storageLock,
                    const CGI& request, int id, const std::string& name);
    virtual ~CommandInThread();

    CommandInThread(const CommandInThread&) = delete;
    CommandInThread& operator=(const CommandInThread&) = delete;

    // Runs the command once. Returns normally for every error of workingFunction; an error with
    // id 1 (the administration server has stopped) also ends the request's session first.
    void operator()();

    // The answer text. Another thread reads it only after isFinished() returned true.
    std::string getResult() const;
    // The answer's length in bytes. Same rule as getResult.
    std::size_t resultSize() const { return m_result.size(); }
    // The answer text moved out, for the one reader that delivers it; the command keeps an empty
    // result. Same rule as getResult.
    std::string takeResult() {
        std::string result = std::move(m_result);
        m_resultShare.release();
        return result;
    }
    // The first "SID" of the request copy, or "0".
    std::string getSID() const;
    // Whether the run has ended (under the command lock; thread-safe).
    bool isFinished() const;
    // Whether the result is the JSON error answer; read after the run.
    bool isFailed() const { return m_failed; }
    // Whether the command manager must run a follow-up ("servePDF") when it collects this command;
    // read after the run.
    bool hasPostAction() const { return m_hasPostAction; }
    int getId() const { return m_id; }
    const std::string& getName() const { return m_name; }

    // The memory bound of the answers this command holds whole; none: no bound. Set before the run.
    void setResultBudget(boost::shared_ptr<ResultBudget> budget) { m_resultBudget = std::move(budget); }
    // Told of each logged-in session this command ends, or whose expiry handler it makes. Set before the run.
    void setSessionEndHandler(SessionEndHandler handler) { m_sessionEnded = std::move(handler); }
    // The slots of file transfers; serving commands take one for their run. Set before the run.
    virtual void setTransferSlots(boost::shared_ptr<TransferSlots> /*slots*/) {}

protected:
    // Runs workingFunction; serving commands wrap it.
    virtual void runWork() { workingFunction(); }

    // Appends to `answer` what `write` writes into the stream it is given, within the result budget (the part
    // of it this command holds until its result is taken). A finished answer holds its own size of the budget,
    // and of memory. An answer that finds no room is dropped and raises Error::InternalServerError, whatever
    // `write` raised meanwhile: saying that it is too large when it alone outgrows MaxHeldResultBytes, else that
    // the server holds too many answers.
    void writeHeldAnswer(std::string& answer, const std::function<void(std::ostream&)>& write);

    // The record of the request's logged-in session (getCheckedSession; `sid` as there), looked up under the
    // storage lock, which is released on return: the record stays usable when a logout erases the session.
    boost::shared_ptr<SessionData> checkedSessionRecord(std::string& sid);

    // The handler a command that ends a session calls, with no storage lock held; the one a login binds into
    // the record's expiry.
    const SessionEndHandler& sessionEndHandler() const { return m_sessionEnded; }
    void sessionEnded(const std::string& sid) const {
        if (m_sessionEnded) m_sessionEnded(sid);
    }

    // The command's own work: leaves the complete answer text in m_result, or (serving
    // commands) writes it to the output stream and leaves m_result empty, or raises.
    virtual void workingFunction() = 0;

    bool m_hasPostAction = false;
    bool m_finished = false;
    bool m_failed = false;
    CGI m_cgi;
    Timer m_timer;
    SessionStorageLock* m_pStorageLock;
    boost::shared_ptr<boost::shared_mutex> m_commandLock;
    const ISessionOptions* m_pOptions;
    SessionStorage* m_pStorage;
    std::string m_result;
    std::string m_name;
    int m_id;

private:
    boost::shared_ptr<ResultBudget> m_resultBudget;
    ResultShare m_resultShare;
    SessionEndHandler m_sessionEnded;

    void runGuarded();
    void fitHeldAnswer(std::string& answer);
    [[noreturn]] void refuseHeldAnswer(bool tooLarge);
    void endSessionIfServerStopped(const boost::exception& e);
    void forceSessionEnd();
};

// A command that answers with a file or other bytes: it writes the whole answer (head lines and
// bytes) into the request's output stream and leaves its result empty. Its id is -1 and its name
// the request's "action" ("CommandOfServing" when there is none). The stream must outlive the run.
// A transfer slot is held only while the answer is written and its bytes are on the way: from beginTransfer, which
// the subclass calls once it has its session and its file, until the stream's waitUntilSent returns after the run.
class CommandOfServing : public CommandInThread {
public:
    CommandOfServing(const ISessionOptions* options, SessionStorage* storage, SessionStorageLock* storageLock,
                     const CGI& request, std::ostream* out);

    // Keeps `stream` alive with the command (the creator hands over the discarding stream of
    // createCommand, so that a command run later never writes into an ended stream).
    void keepStream(boost::shared_ptr<std::ostream> stream) { m_ownedOut = std::move(stream); }

    void setTransferSlots(boost::shared_ptr<TransferSlots> slots) override { m_transferSlots = std::move(slots); }

protected:
    // Runs workingFunction; once it has begun a transfer and returned, waits until the answer's bytes have left
    // (waitUntilSent) with the slot still held. A wait that fails on a good stream (the reader took nothing for the
    // stall time, or the service stops) marks the stream bad, so that the request is cut as when the browser went
    // away. The slot is given back however the run ends.
    void runWork() override;

    // Takes the transfer slot the answer holds, just before its head is written: the session, its own work and the
    // file are in hand by then, so that no slot waits for them. Raises Error::InternalServerError with
    // kTransfersTaken, nothing being written, when every slot is taken. At most once per run.
    void beginTransfer();

    std::ostream* m_out;

private:
    boost::shared_ptr<TransferSlots> m_transferSlots;
    boost::shared_ptr<std::ostream> m_ownedOut;
    std::optional<TransferSlots::Slot> m_slot;
    bool m_transferBegun = false;
};

}  // namespace cgictl
