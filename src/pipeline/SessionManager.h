#pragma once

#include "fastcgi_transport/ISessionManager.h"
#include "pipeline/CommandCreator.h"
#include "pipeline/CommandManager.h"
#include "pipeline/ISecurityContextManager.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace cgictl {

struct CGI;
class IConnectionOptions;
class ISessionFolders;
class ISessionOptions;
class PackageManager;

// What the subsystems above the request pipeline give it: how to make a console client, the
// package manager and the Negotiate front, and the rows of the action table.
struct PipelineServices {
    // Makes one unconnected console client; required.
    ConsoleClientPool::ClientFactory makeClient;
    // Makes the package manager with MaxPublishingThreads threads; none: no package manager.
    boost::function<boost::shared_ptr<PackageManager>(unsigned publishingThreads)> makePackageManager;
    // Makes the Negotiate front; required only when UseNegotiateAuth is set.
    boost::function<boost::shared_ptr<ISecurityContextManager>(boost::shared_ptr<ICommandCreator> creator,
                                                               const ISessionOptions* options, SessionStorage* storage,
                                                               SessionStorageLock* storageLock)>
        makeSecurityContextManager;
    // The request-level commands by action name.
    CommandTable commands;
    // Makes the sessions' folders (the application folder's owner); must outlive the session manager. None: by
    // path in SessionFolder, and the stop removes each session's folder itself.
    const ISessionFolders* sessionFolders = nullptr;
};

// The entry of every request into the pipeline and the owner of its long-lived parts: the client
// pool, the sessions with their lock and timer thread, the package manager, the command creator,
// the Negotiate front and the command manager. Built once at start-up, destroyed after the
// connection manager has stopped. runSession is thread-safe and keeps no request state.
class SessionManager : public ISessionManager {
public:
    // Reads every option once. Raises what a part's construction raises (e.g. the pool's
    // "Incorrect parameters for QLClientPool creation.", an option error); the parts already
    // built are then torn down.
    SessionManager(const ISessionOptions* options, const IConnectionOptions* connectionOptions,
                   PipelineServices services);
    // Stops the command manager and the session timers, then ends every session left: logs it out at the
    // administration server through its console client, in SID order, and erases it (its record ends on a thread
    // of its own, beside the next logouts). A session's folder is left to the removal of
    // the whole session storage at exit when the session folders go with it (ISessionFolders::removedWithStorage),
    // and removed here otherwise. The held results go with the command manager, the parts last.
    ~SessionManager() override;

    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Builds the request record from the accepted request and handles it as below.
    void runSession(IRequestSource& source, std::ostream& out) override;

    // Handles one request: writes the whole answer text to `out`, or writes nothing more and
    // raises. A request whose body was refused as too large (CGI::tooLarge) runs nothing and raises
    // Error::InvalidRequestError naming the limit. An answer that is empty or whose head has no end is never written:
    // it is logged and raises Error::InternalServerError. An error with attached information leaves carrying the
    // request's action (Error::errinfo_action); a COM error leaves as Error::InternalServerError; error id 1 (the
    // administration server has stopped) also ends the request's session. What a command writes to the
    // stream goes out as it is written once it opens with a whole head (HeadGate.h); a command that
    // fails after that adds nothing: the answer ends short, logged, and nothing is raised.
    void runSession(CGI& request, std::ostream& out);

    // Ends the session `sid` by running the logout command on the calling thread, unless `code`
    // is operation_aborted. A failing logout is not raised.
    void deleteSession(const boost::system::error_code& code, const std::string& sid);

    // For tests and diagnostics.
    SessionStorage& storage() { return m_sessionStorage; }
    SessionStorageLock& storageLock() { return m_storageLock; }
    boost::asio::io_context& timerService() { return m_timerService; }
    const boost::shared_ptr<ConsoleClientPool>& clientPool() const { return m_clientPool; }

private:
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    void handleRequest(CGI& request, std::ostream& out);
    bool isLiveSession(const std::string& sid);
    void endSessionOfStoppedServer(const CGI& request);
    void stopTimerThread();

    // Where the stop leaves the sessions' folders.
    struct StopFolders {
        // The folder holding every session's own folder.
        boost::filesystem::path sessionsFolder;
        // Whether they go with the session storage, removed whole at exit.
        bool leftToStorageRemoval = false;
    };
    static StopFolders stopFoldersOf(const ISessionOptions& options, const ISessionFolders* sessionFolders);
    void endSessionsAtStop();
    // Never raises: a failing logout is logged, and the session ends all the same.
    static void endSessionAtStop(const std::string& sid, SessionData& session, const StopFolders& folders);

    const ISessionOptions* m_options;
    const ISessionFolders* m_sessionFolders;
    const std::int32_t m_maxBodySize;
    boost::shared_ptr<ConsoleClientPool> m_clientPool;
    SessionStorage m_sessionStorage;
    boost::shared_mutex m_teardownLock;
    SessionStorageLock m_storageLock;
    boost::asio::io_context m_timerService;
    boost::optional<WorkGuard> m_timerWork;
    boost::thread m_timerThread;
    boost::shared_ptr<PackageManager> m_packageManager;
    boost::shared_ptr<CommandCreator> m_commandCreator;
    boost::shared_ptr<ISecurityContextManager> m_securityContextManager;
    boost::shared_ptr<AsyncPoolCommandManager> m_commandManager;
};

}  // namespace cgictl
