#pragma once

#include "pipeline/CommandCreator.h"
#include "pipeline/CommandInThread.h"
#include "pipeline/ISecurityContextManager.h"
#include "pipeline/ThreadPool.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <iosfwd>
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
// error answer of a command whose failure ended the session stays collectable. Thread-safe.
class AsyncPoolCommandManager final : public ICommandManager {
public:
    // True when the SID names a stored, logged-in session. Called with the held list locked.
    typedef boost::function<bool(const std::string& sid)> SessionCheck;

    // maxThreadsInPool 0 means the number of processors plus one. `securityContextManager` may
    // be null only when useNegotiateAuth is false (std::invalid_argument otherwise).
    // When room is needed, a finished result gives up its place once nobody collected it within
    // `heldResultLifetime` of its admission or once its session has ended; a logout drops its
    // session's finished results at once.
    AsyncPoolCommandManager(boost::shared_ptr<ICommandCreator> creator,
                            boost::shared_ptr<ISecurityContextManager> securityContextManager,
                            unsigned maxThreadsInPool, unsigned maxCommandsInQueue, bool useNegotiateAuth,
                            std::chrono::steady_clock::duration heldResultLifetime, SessionCheck isLiveSession);
    // Waits for the running commands; queued ones never run.
    ~AsyncPoolCommandManager();

    AsyncPoolCommandManager(const AsyncPoolCommandManager&) = delete;
    AsyncPoolCommandManager& operator=(const AsyncPoolCommandManager&) = delete;

    std::string howAreYouCommand(CGI& request, std::ostream& out) override;

    // Drops the finished results of the session `sid` unless it still lives.
    void dropResultsOf(const std::string& sid);

    // The number of held commands (admitted and not yet collected or dropped).
    std::size_t heldCount();
    unsigned threadCount() const { return m_maxThreadsInPool; }

private:
    // The command's id and session are kept beside it, so that looking through the held list under its lock
    // costs no copies.
    struct HeldCommand {
        boost::shared_ptr<CommandInThread> command;
        std::chrono::steady_clock::time_point admitted;
        int id;
        std::string sid;
    };

    bool negotiate(CGI& request, std::ostream& out, std::string& answer);
    std::string runAtOnce(const std::string& action, CGI& request, std::ostream& out);
    std::string runAfterBasicLogin(CGI& request, std::ostream& out);
    std::string runLogout(CGI& request);
    std::string runAsynchronous(const std::string& action, int actionId, CGI& request, std::ostream& out);
    std::string admit(const std::string& action, CGI& request);
    void dropStaleResults();
    bool takeErrorOfEndedSession(int actionId, const std::string& sid, std::string& answer);

    const int m_maxCommandId;
    std::vector<HeldCommand> m_heldCommands;
    boost::mutex m_heldLock;  // before the storage lock and any command's own lock
    boost::shared_ptr<ThreadPool<boost::shared_ptr<CommandInThread>>> m_threadPool;
    const bool m_useNegotiateAuth;
    const unsigned m_maxThreadsInPool;
    const unsigned m_maxCommandsInQueue;
    const std::chrono::steady_clock::duration m_heldResultLifetime;
    const SessionCheck m_isLiveSession;
    boost::shared_ptr<ISecurityContextManager> m_securityContextManager;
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
