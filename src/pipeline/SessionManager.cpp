#include "pipeline/SessionManager.h"

#include "appfolder/SessionFolders.h"
#include "appfolder/TraceablePath.h"
#include "fastcgi_transport/TransferEnd.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "pipeline/HeadGate.h"
#include "pipeline/ParametersValidators.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionRelease.h"
#include "pipeline/TraceMasking.h"
#include "platform/com/ComError.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace cgictl {

SessionManager::SessionManager(const ISessionOptions* options, const IConnectionOptions* connectionOptions,
                               PipelineServices services)
    : m_options(options),
      m_sessionFolders(services.sessionFolders),
      m_maxBodySize(connectionOptions->getStdinMaxReadSize()),
      m_clientPool(services.makeClient
                       ? createQLClientPool<IConsoleClient>(options->getMinFreeObjects(), options->getMaxFreeObjects(),
                                                            services.makeClient)
                       : throw std::invalid_argument("The request pipeline needs a console client factory.")),
      m_timerWork(boost::asio::make_work_guard(m_timerService)),
      m_timerThread([this]() { m_timerService.run(); }) {
    try {
        if (services.makePackageManager) {
            m_packageManager = services.makePackageManager(options->getMaxPublishingThreads());
        }
        m_commandCreator =
            boost::make_shared<CommandCreator>(m_clientPool, m_options, &m_sessionStorage, &m_storageLock,
                                               m_packageManager, m_timerService, std::move(services.commands));
        // A session's held answers take at most its share of the bytes, as of the places: one client cannot
        // leave everybody else without room.
        const std::uint64_t perAnswer = options->getMaxHeldResultBytes();
        const std::uint64_t total = options->getMaxHeldResultsBytes();
        const auto budget = boost::make_shared<ResultBudget>(
            perAnswer, total,
            sessionShareOf(perAnswer, total, options->getMaxCommandsPerSession(), options->getMaxCommandsInQueue()));
        m_commandCreator->setResultBudget(budget);
        const auto transferSlots = boost::make_shared<TransferSlots>(
            transferLimit(connectionOptions->getTotalChilds(), options->getTransferThreadsShare()));
        m_commandCreator->setTransferSlots(transferSlots);
        // Downloads without a session (a QR link's) take their slots out of these, never more than half.
        m_commandCreator->setAnonymousTransferSlots(
            boost::make_shared<TransferSlots>(anonymousTransferLimit(transferSlots->limit()), transferSlots));
        m_commandCreator->setSessionFolders(services.sessionFolders);
        const bool useNegotiateAuth = options->getUseNegotiateAuth();
        if (useNegotiateAuth && services.makeSecurityContextManager) {
            m_securityContextManager =
                services.makeSecurityContextManager(m_commandCreator, m_options, &m_sessionStorage, &m_storageLock);
        }
        const auto heldResultLifetime =
            std::chrono::seconds(std::max<std::int32_t>(options->getHeldResultTimeout(), 0));
        m_commandManager = boost::make_shared<AsyncPoolCommandManager>(
            m_commandCreator, m_securityContextManager, options->getMaxThreadsInPool(),
            options->getMaxCommandsInQueue(), useNegotiateAuth, heldResultLifetime,
            [this](const std::string& sid) { return isLiveSession(sid); }, options->getMaxCommandsPerSession());
        m_commandManager->setTransferSlots(transferSlots);
        // Held results go with their session, and make room for bytes as they do for places. Weak: the manager
        // owns the creator, which owns both.
        const boost::weak_ptr<AsyncPoolCommandManager> manager = m_commandManager;
        budget->setShortageHandler([manager] {
            if (const auto held = manager.lock()) held->dropStaleResults();
        });
        m_commandCreator->setSessionEndHandler([manager](const std::string& sid) {
            if (const auto held = manager.lock()) held->dropResultsOf(sid);
        });
    } catch (...) {
        m_commandManager.reset();
        m_securityContextManager.reset();
        m_commandCreator.reset();
        m_packageManager.reset();
        stopTimerThread();
        throw;
    }
}

SessionManager::~SessionManager() {
    // Commands still queued (a session's exports one behind the other) would hold every logout below.
    if (m_commandManager) {
        m_commandManager->stop();
    }
    // Before the sessions end: an expiry under way finishes first, none starts while they end, and no cancelled
    // timer's completion has to wake the timer thread once per session.
    QLOG_DEBUG << "Stop all timers";
    stopTimerThread();
    QLOG_DEBUG << "Remove sessions data";
    endSessionsAtStop();
    QLOG_DEBUG << "Session manager has been deleted.";
    // The held results go with the command manager, all at once.
    m_commandManager.reset();
    m_securityContextManager.reset();
    m_commandCreator.reset();
    m_packageManager.reset();
}

void SessionManager::endSessionsAtStop() {
    SessionStorage ending;
    {
        boost::unique_lock<boost::shared_mutex> teardown(m_teardownLock);
        boost::unique_lock<SessionStorageLock> storage(m_storageLock);
        ending.swap(m_sessionStorage);
    }
    if (ending.empty()) {
        return;
    }
    QLOG_DEBUG << "I've got " << ending.size() << " opened sessions";
    const StopFolders folders = stopFoldersOf(*m_options, m_sessionFolders);
    {
        // Each record goes once its session is logged out, beside the next logouts; all of them before the timer
        // service their timers live on. Their clients go back to the pool.
        SessionRelease release(ending.size());
        for (auto& entry : ending) {
            endSessionAtStop(entry.first, *entry.second, folders);
            release.handOver(std::move(entry.second));
        }
    }
    sspi::revertToSelf();
    ending.clear();
}

SessionManager::StopFolders SessionManager::stopFoldersOf(const ISessionOptions& options,
                                                          const ISessionFolders* sessionFolders) {
    StopFolders folders;
    folders.leftToStorageRemoval = sessionFolders != nullptr && sessionFolders->removedWithStorage();
    if (!folders.leftToStorageRemoval) {
        QLOG_DEBUG << "The session folders are removed one by one";
        // Any well-formed SID names a folder in the same place.
        folders.sessionsFolder = sessionDataFolder(options, std::string(32, '0')).parent_path();
    }
    return folders;
}

void SessionManager::endSessionAtStop(const std::string& sid, SessionData& session, const StopFolders& folders) {
    {
        boost::lock_guard<boost::mutex> sessionLock(session.mutex);
        CGI request;
        request.setParam("SID", sid);
        request.setParam("action", "userLogout");
        session.logOutAtServer(request, "Could not end a session at shutdown: ");
    }
    if (folders.leftToStorageRemoval || !isWellFormedSid(sid)) {
        return;
    }
    boost::system::error_code error;
    boost::filesystem::remove_all(folders.sessionsFolder / sid, error);
    if (error) {
        QLOG_DEBUG << "Could not remove the folder of a session at shutdown: " << error.message();
    }
}

bool SessionManager::isLiveSession(const std::string& sid) {
    if (!isWellFormedSid(sid)) {
        return false;
    }
    boost::shared_lock<SessionStorageLock> lock(m_storageLock);
    const auto found = m_sessionStorage.find(sid);
    return found != m_sessionStorage.end() && found->second->isAuthenticated();
}

void SessionManager::stopTimerThread() {
    m_timerService.stop();
    m_timerThread.interrupt();
    if (m_timerThread.joinable()) {
        m_timerThread.join();
    }
    m_timerWork.reset();
}

void SessionManager::runSession(IRequestSource& source, std::ostream& out) {
    CGI request(source, m_maxBodySize);
    runSession(request, out);
}

void SessionManager::runSession(CGI& request, std::ostream& out) {
    QLOG_DEBUG << "cgictl::SessionManager::runSession"
               << " has been started.";
    try {
        try {
            handleRequest(request, out);
        } catch (const _com_error& e) {
            QLOG_TEXT(cctrace::Level::Error) << "COM exception in runSession function.";
            throw boost::enable_current_exception(Error::InternalServerError(e))
                << boost::throw_function("runSession") << boost::throw_file("SessionManager")
                << boost::throw_line(__LINE__);
        }
    } catch (boost::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << "Outer exception in runSession function.";
        e << Error::errinfo_action(request.paramOr("action", "unknownAction"));
        const std::int32_t* id = boost::get_error_info<Error::errinfo_errorId>(e);
        if (id != nullptr && *id == 1) {
            endSessionOfStoppedServer(request);
        }
        throw;
    }
    QLOG_DEBUG << "cgictl::SessionManager::runSession"
               << " has been finished.";
}

void SessionManager::handleRequest(CGI& request, std::ostream& out) {
    QLOG_DEBUG << "All cgi parameters:\n" << dumpRequestParameters(request);
    // The refused body took the request's values with it: an action run on what is left would act on its
    // defaults (a policy switched off, a save of nothing) and answer success.
    if (request.tooLarge) {
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(
                                  "The request body is larger than " + std::to_string(m_maxBodySize) +
                                  " bytes (StdinMaxReadSize); nothing was done."));
    }
    ParametersValidator().validate(request);
    // What a command writes straight to the stream is held back until it shows a whole head, so that an
    // answer without one never reaches the web server, which would drop the connection; a file after its
    // head then passes straight through and is never held whole.
    HeadGateBuffer gate(out);
    std::ostream written(&gate);
    std::string answer;
    bool failed = false;
    try {
        answer = m_commandManager->howAreYouCommand(request, written);
    } catch (...) {
        if (!gate.passing()) throw;
        failed = true;
    }
    if (gate.passing()) {
        // A file is on its way: an error text after it would become part of the file, and a normal end
        // would pass what was sent for the whole file. The request ends abnormally instead, so the browser
        // sees a failed download at once.
        const std::string action = request.paramOr("action", "unknownAction");
        if (failed || !answer.empty()) {
            QLOG_ERROR << "\"" << action << "\" failed after its file had begun; the transfer ends short.";
            throw TransferAborted("The file answer to \"" + action + "\" ended short.");
        }
        // The command ended well, but its peer stopped taking the answer: the browser went away.
        if (!written.flush().good()) {
            QLOG_DEBUG << "The answer to \"" << action << "\" was left by its peer; its connection is cut.";
            throw TransferAbandoned("The answer to \"" + action + "\" was left by its peer.");
        }
        QLOG_DEBUG << "Done.";
        return;
    }
    if (!gate.held().empty()) answer.insert(0, gate.held());
    if (!hasWholeHead(answer)) {
        QLOG_ERROR << "The answer to \"" << request.paramOr("action", "unknownAction") << "\" "
                   << (answer.empty() ? "is empty" : "has a head without end") << "; answering the internal error.";
        BOOST_THROW_EXCEPTION(Error::InternalServerError());
    }
    out << answer;
    QLOG_DEBUG << "Done.";
}

void SessionManager::endSessionOfStoppedServer(const CGI& request) {
    QLOG_DEBUG << "Trying to delete session...";
    try {
        deleteSession(boost::asio::error::timed_out, request.paramOr("SID", "0"));
        QLOG_DEBUG << "Done.";
    } catch (const Error::SessionIdNotFoundError&) {
        QLOG_DEBUG << "Session was already deleted";
    }
}

void SessionManager::deleteSession(const boost::system::error_code& code, const std::string& sid) {
    QLOG_DEBUG << "cgictl::SessionManager::deleteSession"
               << " has been started.";
    if (code != boost::asio::error::operation_aborted) {
        CGI request;
        request.setParam("SID", sid);
        request.setParam("action", "userLogout");
        // The logout tells the end of the session, which drops its held results.
        (*m_commandCreator->createCommand("userLogout", request))();
        QLOG_DEBUG << "SID = " << traceablePath(sid) << " and its storage have been deleted.";
    }
    QLOG_DEBUG << "cgictl::SessionManager::deleteSession"
               << " has been finished.";
}

}  // namespace cgictl
