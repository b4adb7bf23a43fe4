#pragma once

#include "pipeline/CommandCreator.h"
#include "pipeline/CommandInThread.h"
#include "pipeline/ISecurityContextManager.h"
#include "pipeline/ThreadPool.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace cgictl {

struct CGI;

// Turns one validated request into its answer text.
class ICommandManager {
public:
    // The whole answer text (head lines, empty line, body). Serving commands run during the call
    // write their answer into `out` and the text is then empty. May add or replace parameters
    // of `request`.
    virtual std::string howAreYouCommand(CGI& request, std::ostream& out) = 0;

protected:
    ~ICommandManager() = default;
};

// Runs each action as its row (ActionTable) says: at once on the calling thread, serving a file, before
// authentication, as the logout, or on a worker pool, where the first answer carries the action id and a
// later request of the same session with that "action_id" collects the result once the command has
// finished. An action the Negotiate exchange alone makes ("kerberosLogin") raises
// Error::InvalidRequestError and runs nothing. A request whose SID names no live session takes no place:
// its command runs at once on the calling thread (and answers as it does without a session); only the
// error answer of a command whose failure ended the session stays collectable. A command no poll can collect (a
// HEAD's, a serving command the browser asked for itself) is admitted and run as the others, and gives its place up
// once it has run. Thread-safe.
class AsyncPoolCommandManager final : public ICommandManager {
public:
    // True when the SID names a stored, logged-in session. Called with the held list locked.
    typedef boost::function<bool(const std::string& sid)> SessionCheck;

    // maxThreadsInPool 0 means the number of processors plus one. `securityContextManager` may
    // be null only when useNegotiateAuth is false (std::invalid_argument otherwise).
    // When room is needed (a place, or bytes of the result budget), a finished result gives up its place once
    // nobody collected it within `heldResultLifetime` of its admission. The end of a session drops its results
    // (dropResultsOf).
    // One session holds at most `maxCommandsPerSession` of the places (0: no share of its own), and its
    // commands take one worker at a time, in the order of admission: they run one at a time under the
    // session's lock anyway, so those waiting for their turn (behind a long export) keep no worker from
    // the other sessions.
    AsyncPoolCommandManager(boost::shared_ptr<ICommandCreator> creator,
                            boost::shared_ptr<ISecurityContextManager> securityContextManager,
                            unsigned maxThreadsInPool, unsigned maxCommandsInQueue, bool useNegotiateAuth,
                            std::chrono::steady_clock::duration heldResultLifetime, SessionCheck isLiveSession,
                            unsigned maxCommandsPerSession = 0);
    // As stop().
    ~AsyncPoolCommandManager();

    // Ends the asynchronous running at once: queued commands and those waiting for their session's turn never
    // run; running ones are interrupted at their next wait (a Boost interruption point) and waited for.
    // Nothing may be asked of the manager afterwards. Idempotent; not concurrent with howAreYouCommand.
    void stop();

    AsyncPoolCommandManager(const AsyncPoolCommandManager&) = delete;
    AsyncPoolCommandManager& operator=(const AsyncPoolCommandManager&) = delete;

    std::string howAreYouCommand(CGI& request, std::ostream& out) override;

    // The slots of file transfers: a collected answer of more than kLargeAnswerBytes goes out on one, and stays
    // held (its poll answered as pending) while all are taken; an at-once answer of that size takes one too, or is
    // refused with an error answer. Their number is also the most handler threads one
    // session's at-once commands take together: they run one at a time under the session's lock, so more would
    // only wait there, holding the threads and the storage lock that logins and other sessions need; one more is
    // refused with an error answer. None: no bounds. Set at start-up, before requests
    // arrive.
    void setTransferSlots(boost::shared_ptr<TransferSlots> slots) { m_transferSlots = std::move(slots); }
    // An answer longer than this may fill every buffer on its way to a reader that stalls, holding the
    // handler thread as long as a file does.
    static constexpr std::size_t kLargeAnswerBytes = 1 << 20;

    // The session `sid` has ended: its finished results go at once, the others as they finish, except an error
    // answer (a failure that ended the session stays collectable). Takes the held list's lock; the caller holds
    // no storage lock.
    void dropResultsOf(const std::string& sid);
    // Drops the finished results nobody collected within their lifetime, for a take of the result budget that
    // found no room. The caller may hold the storage lock: the held list's lock is never held while waiting for
    // it.
    void dropStaleResults();

    // The number of held commands (admitted and not yet collected or dropped).
    std::size_t heldCount();
    // The handler threads the at-once commands of session `sid` take now.
    unsigned handlerThreadsOf(const std::string& sid);
    unsigned threadCount() const { return m_maxThreadsInPool; }

private:
    // The command's id and session are kept beside it, so that looking through the held list under its lock
    // costs no copies.
    struct HeldCommand {
        boost::shared_ptr<CommandInThread> command;
        std::chrono::steady_clock::time_point admitted;
        int id;  // -1 when no poll can name it (a HEAD's, the browser's own serving command)
        std::string sid;
        bool sessionEnded = false;  // its result goes once the command has finished
    };
    // Commands taken off the held list, destroyed (their results' memory freed) once the list's lock is released.
    typedef std::vector<boost::shared_ptr<CommandInThread>> Dropped;

    bool negotiate(CGI& request, std::ostream& out, std::string& answer);
    std::string runAtOnce(const std::string& action, CGI& request, std::ostream& out);
    // runAtOnce on one of the session's share of handler threads.
    std::string runOnSessionShare(const std::string& action, CGI& request, std::ostream& out);
    void giveHandlerThread(const std::string& sid);
    std::string runAfterBasicLogin(CGI& request, std::ostream& out);
    std::string runLogout(CGI& request);
    std::string runAsynchronous(const std::string& action, int actionId, CGI& request, std::ostream& out);
    std::string admit(const std::string& action, CGI& request);
    // With m_heldLock held.
    void dropStale(Dropped& dropped);
    // With m_heldLock held: whether the session holds its whole share of the places.
    bool holdsItsShare(const std::string& sid) const;
    // With m_heldLock held: hands the command to a worker, or queues it behind its session's running one.
    void runInTurn(const boost::shared_ptr<CommandInThread>& command, const std::string& sid);
    void postTurn(const boost::shared_ptr<CommandInThread>& command, const std::string& sid);
    // On the worker, after a command of the session has run: its result goes when its session has ended, and the
    // session's next command gets the worker.
    void turnEnded(const boost::shared_ptr<CommandInThread>& command, const std::string& sid);
    bool takeErrorOfEndedSession(int actionId, const std::string& sid, std::string& answer);

    const int m_maxCommandId;
    std::vector<HeldCommand> m_heldCommands;
    boost::mutex m_heldLock;  // before the storage lock and any command's own lock
    // The sessions with a command on a worker, each with the commands that wait for their turn (under m_heldLock).
    std::map<std::string, std::deque<boost::shared_ptr<CommandInThread>>> m_sessionTurns;
    bool m_stopping = false;  // under m_heldLock
    // The handler threads each session's at-once commands take (under m_heldLock).
    std::map<std::string, unsigned> m_sessionHandlers;
    boost::shared_ptr<ThreadPool<boost::shared_ptr<boost::function<void()>>>> m_threadPool;
    const bool m_useNegotiateAuth;
    const unsigned m_maxThreadsInPool;
    const unsigned m_maxCommandsInQueue;
    const unsigned m_maxCommandsPerSession;
    const std::chrono::steady_clock::duration m_heldResultLifetime;
    const SessionCheck m_isLiveSession;
    boost::shared_ptr<ISecurityContextManager> m_securityContextManager;
    boost::shared_ptr<TransferSlots> m_transferSlots;
    boost::shared_ptr<ICommandCreator> m_commandCreator;
};

// The pending answer: {"action" : <action>, "action_id" : "<id>"} in four lines, the action
// JSON-escaped.
std::string answerActionId(const std::string& action, int id);
// The pending answer of "exportReport": a page that reloads the poll address after 1 second.
std::string answerExportReportRefresh(int id);
// The answer when the held list is full.
std::string answerQueueFull();

}  // namespace cgictl
