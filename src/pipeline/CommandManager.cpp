#include "pipeline/CommandManager.h"

#include "appfolder/TraceablePath.h"
#include "frame/Error.h"
#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"
#include "pipeline/ActionTable.h"
#include "pipeline/CGI.h"
#include "pipeline/SessionData.h"
#include "pipeline/TraceMasking.h"
#include "trace/Log.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace cgictl {

namespace {

const char kJsonHead[] = "Content-Type: application/json\r\n\r\n";
const char kNotRequestable[] = "The action kerberosLogin cannot be requested.";

// Answered on the handler thread after authentication: the command's result or the file it serves.
bool isSynchronous(ActionRun run) { return run == ActionRun::AtOnce || run == ActionRun::Serving; }

std::string runNow(const boost::shared_ptr<CommandInThread>& command) {
    (*command)();
    return command->takeResult();
}

unsigned workerCount(unsigned configured) {
    if (configured != 0) {
        return configured;
    }
    return boost::thread::hardware_concurrency() + 1;
}

// The answer to a request whose command is held and not yet collected: the reloading page for the action
// whose row says so, else its action id.
std::string answerPending(const std::string& action, int id) {
    return findAction(action).run == ActionRun::QueuedReloading ? answerExportReportRefresh(id)
                                                                : answerActionId(action, id);
}

// A large answer goes out here, on its transfer slot, in pieces: the head gate keeps a copy of what it is given
// until the head has ended, and passes the rest straight through. The slot's holder keeps it until the bytes have
// left.
void sendInPieces(const std::string& answer, std::ostream& out) {
    constexpr std::size_t kPiece = 1 << 16;
    for (std::size_t at = 0; at < answer.size() && out; at += kPiece) {
        out.write(answer.data() + at, static_cast<std::streamsize>(std::min(kPiece, answer.size() - at)));
    }
    awaitAnswerSent(out, "A large answer");
}

}  // namespace

std::string answerActionId(const std::string& action, int id) {
    std::string answer = kJsonHead;
    answer += "{\n\"action\" : ";
    appendJsonString(answer, toWide(action));
    answer += ",\n\"action_id\" : \"";
    answer += std::to_string(id);
    answer += "\"\n}";
    return answer;
}

std::string answerExportReportRefresh(int id) {
    return "Content-Type:text/html;\r\n\r\n"
           "<!doctype html><html><head>"
           "<meta http-equiv=\"refresh\" content=\"1;URL=/cgi-bin/tbvwc?action=exportReport"
           "&action_id=" +
           std::to_string(id) + "\"></head><body></body></html>";
}

std::string answerQueueFull() { return std::string(kJsonHead) + "{}"; }

// Whether no poll can collect the command's answer.
bool unpollable(const CommandInThread& command, const CGI& request) { return command.getId() < 0 || request.headOnly; }

AsyncPoolCommandManager::AsyncPoolCommandManager(boost::shared_ptr<ICommandCreator> creator,
                                                 boost::shared_ptr<ISecurityContextManager> securityContextManager,
                                                 unsigned maxThreadsInPool, unsigned maxCommandsInQueue,
                                                 bool useNegotiateAuth,
                                                 std::chrono::steady_clock::duration heldResultLifetime,
                                                 SessionCheck isLiveSession, unsigned maxCommandsPerSession)
    : m_maxCommandId(creator->getMaxCommandId()),
      m_useNegotiateAuth(useNegotiateAuth),
      m_maxThreadsInPool(workerCount(maxThreadsInPool)),
      m_maxCommandsInQueue(maxCommandsInQueue),
      m_maxCommandsPerSession(maxCommandsPerSession),
      m_heldResultLifetime(heldResultLifetime),
      m_isLiveSession(std::move(isLiveSession)),
      m_securityContextManager(std::move(securityContextManager)),
      m_commandCreator(std::move(creator)) {
    if (m_useNegotiateAuth && !m_securityContextManager) {
        throw std::invalid_argument("UseNegotiateAuth is set but Negotiate authentication is not available.");
    }
    m_threadPool = boost::make_shared<ThreadPool<boost::shared_ptr<boost::function<void()>>>>(m_maxThreadsInPool);
}

AsyncPoolCommandManager::~AsyncPoolCommandManager() {
    QLOG_DEBUG << "cgictl::AsyncPoolCommandManager::~AsyncPoolCommandManager";
    stop();
    m_commandCreator.reset();
    m_securityContextManager.reset();
}

void AsyncPoolCommandManager::stop() {
    {
        boost::lock_guard<boost::mutex> lock(m_heldLock);
        m_stopping = true;
        m_sessionTurns.clear();
    }
    // Interrupts the running commands (an export waiting for its turn at the server or for its task) and
    // joins the workers; nothing queued runs any more.
    m_threadPool.reset();
}

std::size_t AsyncPoolCommandManager::heldCount() {
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    return m_heldCommands.size();
}

std::string AsyncPoolCommandManager::howAreYouCommand(CGI& request, std::ostream& out) {
    const std::string action = request.paramOr("action", "actionUnknown");
    const std::string actionIdText = request.paramOr("action_id", "");
    int actionId = -1;
    QLOG_DEBUG << "Client asks about command " << action;
    if (!actionIdText.empty()) {
        actionId = boost::lexical_cast<int>(actionIdText);
        QLOG_DEBUG << "action_id == " << actionIdText;
    }

    // The action's row decides the road once: refused, served before any authentication, or
    // authenticated and then run at once, as the logout or on a worker.
    const ActionRun run = findAction(action).run;
    if (run == ActionRun::NotRequestable) {
        // Only the Negotiate exchange makes this command, for the user it has just authenticated and
        // the placeholder it has just made: asked for by a request, it would end whatever session the
        // request names and log in with the identity of the thread that happens to run it.
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError()
                              << Error::errinfo_action(action) << Error::errinfo_message(kNotRequestable));
    }
    if (run == ActionRun::BeforeLogin) {
        // A serving command has written its whole answer into `out` and its result is empty; any
        // other command that takes the action (the default one) answers through its result.
        return runAtOnce(action, request, out);
    }

    std::string answer;
    if (m_useNegotiateAuth && run != ActionRun::EndsSession && negotiate(request, out, answer)) {
        return answer;
    }
    QLOG_DEBUG << "Negotiate loop was finished/passed so go in normal way of commands execution.";

    if (isSynchronous(run)) {
        // A file transfer holds no session lock while it writes, and has a slot of its own.
        answer = run == ActionRun::AtOnce ? runOnSessionShare(action, request, out) : runAtOnce(action, request, out);
        if (m_transferSlots && answer.size() > kLargeAnswerBytes) {
            const TransferSlots::Slot slot =
                takeTransferSlot(m_transferSlots, action, "The answer to \"" + action + "\"");
            sendInPieces(answer, out);
            answer.clear();
        }
    } else if (run == ActionRun::EndsSession) {
        answer = runLogout(request);
    } else {
        answer = runAsynchronous(action, actionId, request, out);
    }
    QLOG_DEBUG << "cgictl::AsyncPoolCommandManager::howAreYouCommand"
               << " Sent to client:\n"
               << traceableAnswer(action, answer);
    return answer;
}

// True when the Negotiate exchange has answered the request itself (`answer`): a challenge, a refusal, or
// the answer after a login with HTTP Basic credentials.
bool AsyncPoolCommandManager::negotiate(CGI& request, std::ostream& out, std::string& answer) {
    const int result = m_securityContextManager->authenticate(answer, answer, request);
    if (result == ISecurityContextManager::AnswerReady) {
        QLOG_DEBUG << "Return negotiate authentication response: <" << maskSessionCookie(answer) << ">";
        return true;
    }
    if (result == ISecurityContextManager::BasicLogin) {
        answer = runAfterBasicLogin(request, out);
        return true;
    }
    return false;
}

std::string AsyncPoolCommandManager::runAtOnce(const std::string& action, CGI& request, std::ostream& out) {
    QLOG_DEBUG << "Command is " << action << ". Create it and return results syncronously.";
    return runNow(m_commandCreator->getCommandFunctor(action, request, out));
}

std::string AsyncPoolCommandManager::runOnSessionShare(const std::string& action, CGI& request, std::ostream& out) {
    const std::string sid = request.paramOr("SID", "");
    if (!m_transferSlots || !isWellFormedSid(sid)) return runAtOnce(action, request, out);
    {
        boost::lock_guard<boost::mutex> lock(m_heldLock);
        unsigned& taken = m_sessionHandlers[sid];
        if (taken >= m_transferSlots->limit()) {
            QLOG_ERROR << "\"" << action << "\" refused: its session's requests take all " << taken
                       << " handler threads of its share.";
            BOOST_THROW_EXCEPTION(
                Error::InternalServerError()
                << Error::errinfo_action(action)
                << Error::errinfo_message("Too many requests of this session are running at once; try again in a "
                                          "moment."));
        }
        ++taken;
    }
    struct Give {
        AsyncPoolCommandManager& manager;
        const std::string& sid;
        ~Give() { manager.giveHandlerThread(sid); }
    } give{*this, sid};
    return runAtOnce(action, request, out);
}

void AsyncPoolCommandManager::giveHandlerThread(const std::string& sid) {
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    const auto found = m_sessionHandlers.find(sid);
    if (found != m_sessionHandlers.end() && --found->second == 0) m_sessionHandlers.erase(found);
}

unsigned AsyncPoolCommandManager::handlerThreadsOf(const std::string& sid) {
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    const auto found = m_sessionHandlers.find(sid);
    return found == m_sessionHandlers.end() ? 0 : found->second;
}

// HTTP Basic credentials became login parameters: log in, then answer with the version command
// run in the new session. The login's own answer is only traced.
std::string AsyncPoolCommandManager::runAfterBasicLogin(CGI& request, std::ostream& out) {
    QLOG_DEBUG << "Got basic auth header. trying to perform simple login iteration.";
    const std::string loginAction = request.paramOr("action", "GetBrivaneVersion");
    QLOG_DEBUG << "Performing login operation.";
    const boost::shared_ptr<CommandInThread> login = m_commandCreator->getCommandFunctor(loginAction, request, out);
    (*login)();
    QLOG_DEBUG << "Result: <" << maskSessionCookie(login->getResult()) << ">";
    const std::string sid = login->getSID();
    QLOG_DEBUG << "Performed. Now perform GetBrivaneVersion and return result of it. SID: <" << traceablePath(sid)
               << ">";
    request.setParam("SID", sid);
    request.setParam("action", "GetBrivaneVersion");
    const std::string answer = runNow(m_commandCreator->getCommandFunctor("GetBrivaneVersion", request, out));
    QLOG_DEBUG << "Returning result: <" << maskSessionCookie(answer) << ">";
    return answer;
}

// The logout waits (answered with the id 1000000, which no command carries) while a command of
// the same session is unfinished; finished uncollected commands do not hold it back.
std::string AsyncPoolCommandManager::runLogout(CGI& request) {
    bool sessionBusy = false;
    {
        boost::lock_guard<boost::mutex> lock(m_heldLock);
        for (const HeldCommand& held : m_heldCommands) {
            if (held.sid == request.param("SID") && !held.command->isFinished()) {
                sessionBusy = true;
            }
        }
    }
    QLOG_DEBUG << "All work is " << (sessionBusy ? " still not finished." : " finished.");
    if (sessionBusy) {
        QLOG_DEBUG << "All commands still not finished. I return action_id for userLogout.";
        return answerActionId("userLogout", m_maxCommandId);
    }
    QLOG_DEBUG << "All commands have been finished. Run userLogout.";
    // The logout command tells the end of the session, which drops its results.
    return runNow(m_commandCreator->createCommand("userLogout", request));
}

// A session's results are collectable only while it lives: they go with it, memory and budget.
void AsyncPoolCommandManager::dropResultsOf(const std::string& sid) {
    Dropped dropped;
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    for (HeldCommand& held : m_heldCommands) {
        if (held.sid == sid) held.sessionEnded = true;
    }
    m_heldCommands.erase(std::remove_if(m_heldCommands.begin(), m_heldCommands.end(),
                                        [&](const HeldCommand& held) {
                                            if (held.sid != sid || !held.command->isFinished()) return false;
                                            dropped.push_back(held.command);
                                            return true;
                                        }),
                         m_heldCommands.end());
}

void AsyncPoolCommandManager::dropStaleResults() {
    Dropped dropped;
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    dropStale(dropped);
}

std::string AsyncPoolCommandManager::runAsynchronous(const std::string& action, int actionId, CGI& request,
                                                     std::ostream& out) {
    const std::string sid = request.paramOr("SID", "0");
    if (!m_isLiveSession(sid)) {
        // Nobody may fill the held list without logging in, nor collect data of an ended session.
        std::string error;
        if (takeErrorOfEndedSession(actionId, sid, error)) {
            return error;
        }
        QLOG_DEBUG << "No live session: " << action << " runs at once.";
        return runNow(m_commandCreator->getCommandFunctor(action, request, out));
    }
    QLOG_DEBUG << "Command " << action << " in asyncronous mode...";
    boost::shared_ptr<CommandInThread> collected;
    std::optional<TransferSlots::Slot> slot;
    {
        boost::unique_lock<boost::mutex> lock(m_heldLock);
        // Only the session that started a command may collect it; any other poll counts as
        // carrying no matching id.
        const auto found =
            actionId < 0 ? m_heldCommands.end()
                         : std::find_if(m_heldCommands.begin(), m_heldCommands.end(), [&](const HeldCommand& held) {
                               return held.id == actionId && held.sid == sid;
                           });
        if (found == m_heldCommands.end()) {
            lock.unlock();
            return admit(action, request);
        }
        const boost::shared_ptr<CommandInThread> command = found->command;
        QLOG_DEBUG << "Found command with name == " << action << " and id == " << command->getId();
        if (!command->isFinished()) {
            if (findAction(action).run == ActionRun::QueuedReloading) {
                QLOG_DEBUG << "Command exportReport wasn't finished. Return html trash.";
                return answerExportReportRefresh(command->getId());
            }
            QLOG_DEBUG << "Command still not finished. Return action_id.";
            return answerActionId(action, command->getId());
        }
        QLOG_DEBUG << "Work is finished.";
        if (m_transferSlots && !command->hasPostAction() && command->resultSize() > kLargeAnswerBytes) {
            if (!m_transferSlots->tryTake()) {
                QLOG_DEBUG << "A large answer waits for a transfer slot.";
                return answerPending(action, command->getId());
            }
            slot.emplace(m_transferSlots);
        }
        m_heldCommands.erase(found);
        collected = command;
    }
    if (slot) {
        sendInPieces(collected->takeResult(), out);
        return std::string();
    }
    if (collected->hasPostAction()) {
        QLOG_DEBUG << "Running post action for pdf report.";
        request.addParam("action", "servePDF");
        // The collected command's own answer, never a "result" the browser sent.
        request.setParam("result", collected->getResult());
        return runNow(m_commandCreator->getCommandFunctor("servePDF", request, out));
    }
    QLOG_DEBUG << "Command finished. Return result of the command.";
    return collected->takeResult();
}

// A command whose failure ended its session (the administration server stopped) still answers
// its poll with that error: an error answer carries no data of the session.
bool AsyncPoolCommandManager::takeErrorOfEndedSession(int actionId, const std::string& sid, std::string& answer) {
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    const auto found = std::find_if(m_heldCommands.begin(), m_heldCommands.end(), [&](const HeldCommand& held) {
        return actionId >= 0 && held.id == actionId && held.sid == sid && held.command->isFinished() &&
               held.command->isFailed();
    });
    if (found == m_heldCommands.end()) {
        return false;
    }
    answer = found->command->getResult();
    m_heldCommands.erase(found);
    return true;
}

// Makes, holds and queues a new command unless the held list is full.
std::string AsyncPoolCommandManager::admit(const std::string& action, CGI& request) {
    boost::shared_ptr<CommandInThread> command;
    {
        Dropped dropped;
        boost::lock_guard<boost::mutex> lock(m_heldLock);
        const std::string sid = request.paramOr("SID", "0");
        if (m_heldCommands.size() >= m_maxCommandsInQueue || holdsItsShare(sid)) {
            dropStale(dropped);
        }
        const std::size_t held = m_heldCommands.size();
        QLOG_DEBUG << "Current queue of commands size == " << held;
        if (held >= m_maxCommandsInQueue) {
            QLOG_DEBUG << "I've got too many commands for now: " << m_maxCommandsInQueue
                       << ". Send me some commands later, bro.";
            return answerQueueFull();
        }
        // One session's many commands (exports that run one at a time) would otherwise keep every other
        // session out of the list.
        if (holdsItsShare(sid)) {
            QLOG_DEBUG << "The session holds its share of the commands: " << m_maxCommandsPerSession << ".";
            return answerQueueFull();
        }
        command = m_commandCreator->createCommand(action, request);
        // A serving command the browser sent itself carries the id -1, and a HEAD's answer drops the id: no poll can
        // name either. Each is still held while it waits and runs, so that the bounds, its session's turn and the
        // logout know of it, and gives its place up once it has run.
        const int pollId = unpollable(*command, request) ? -1 : command->getId();
        m_heldCommands.push_back(HeldCommand{command, std::chrono::steady_clock::now(), pollId, command->getSID()});
        // Held first, so that its poll finds it.
        runInTurn(command, command->getSID());
    }
    return answerPending(action, command->getId());
}

bool AsyncPoolCommandManager::holdsItsShare(const std::string& sid) const {
    if (m_maxCommandsPerSession == 0) {
        return false;
    }
    const auto held = std::count_if(m_heldCommands.begin(), m_heldCommands.end(),
                                    [&](const HeldCommand& command) { return command.sid == sid; });
    return static_cast<std::size_t>(held) >= m_maxCommandsPerSession;
}

void AsyncPoolCommandManager::runInTurn(const boost::shared_ptr<CommandInThread>& command, const std::string& sid) {
    const auto [turn, first] = m_sessionTurns.try_emplace(sid);
    if (first) {
        postTurn(command, sid);
    } else {
        turn->second.push_back(command);
    }
}

void AsyncPoolCommandManager::postTurn(const boost::shared_ptr<CommandInThread>& command, const std::string& sid) {
    m_threadPool->add(boost::make_shared<boost::function<void()>>([this, command, sid] {
        (*command)();
        turnEnded(command, sid);
    }));
}

void AsyncPoolCommandManager::turnEnded(const boost::shared_ptr<CommandInThread>& command, const std::string& sid) {
    Dropped dropped;
    boost::lock_guard<boost::mutex> lock(m_heldLock);
    const auto held = std::find_if(m_heldCommands.begin(), m_heldCommands.end(),
                                   [&](const HeldCommand& entry) { return entry.command == command; });
    // Nothing collects a command no poll can name, nor the result of an ended session but its error answer.
    if (held != m_heldCommands.end() && (held->id < 0 || (held->sessionEnded && !command->isFailed()))) {
        dropped.push_back(command);
        m_heldCommands.erase(held);
    }
    const auto turn = m_sessionTurns.find(sid);
    if (m_stopping || turn == m_sessionTurns.end()) {
        return;
    }
    if (turn->second.empty()) {
        m_sessionTurns.erase(turn);
        return;
    }
    const boost::shared_ptr<CommandInThread> next = turn->second.front();
    turn->second.pop_front();
    postTurn(next, sid);
}

// When room is needed, finished results held longer than their lifetime (their poll never came)
// or of a session that has ended give up their place. Unfinished commands stay: they still run
// on a worker. The session's end is known from dropResultsOf: asking the sessions here would wait for the
// storage lock under the held list's, which a command that holds the storage lock may want.
void AsyncPoolCommandManager::dropStale(Dropped& dropped) {
    const auto now = std::chrono::steady_clock::now();
    m_heldCommands.erase(std::remove_if(m_heldCommands.begin(), m_heldCommands.end(),
                                        [&](const HeldCommand& held) {
                                            if (!held.command->isFinished() ||
                                                (now - held.admitted <= m_heldResultLifetime && !held.sessionEnded))
                                                return false;
                                            dropped.push_back(held.command);
                                            return true;
                                        }),
                         m_heldCommands.end());
}

}  // namespace cgictl
