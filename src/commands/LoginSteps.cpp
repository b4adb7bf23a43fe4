/*
 * Holds the separate steps of a login: filling in the server's address, reading the user id,
 * making the folders, asking the console client for the virtual server and storing the session.
 * The functions keep no state between calls; request, client, session and lock come from the
 * caller. A folder that cannot be made ends the login with Error::SessionIdNotFoundError, while
 * the cause goes to the trace and the journal.
 */
#include "commands/LoginSteps.h"

#include "appfolder/PrivateFolder.h"
#include "appfolder/SessionFolders.h"
#include "appfolder/StorageFailureJournal.h"
#include "appfolder/TraceablePath.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "pipeline/SessionExpiry.h"
#include "trace/Log.h"

#include <boost/lexical_cast.hpp>

#include <fcntl.h>

#include <filesystem>
#include <sstream>

namespace cgictl {

namespace {

// `presentText` has to end with an opening brace, since the closing one is added here;
// `missingText` is followed by the bare path.
void traceFolder(bool made, const std::string& folder, const char* missingText, const char* presentText) {
    if (made) {
        QLOG_DEBUG << missingText << traceablePath(folder);
    } else {
        QLOG_DEBUG << presentText << traceablePath(folder) << "}";
    }
}

[[noreturn]] void refuseFolder(const std::string& folder, const std::string& reason) {
    QLOG_ERROR << "Error on create: " << traceablePath(folder) << ": " << reason;
    journalStorageFailure(StorageFailure::SessionFolder, "can't make the folder", folder, reason);
    BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
}

}  // namespace

void setServerParameters(CGI& request, const ISessionOptions& options) {
    request.setParam("ServerAddress", options.getServerAddr());
    request.setParam("ServerPort", options.getServerPort());
    request.setParam("ThroughGw", options.getThroughGw() ? "true" : "false");
}

// The trace uses a fallback text, but the conversion needs the parameter and raises without it.
// The whole text must be a 32-bit number: "12" gives 12, while "12a", " 12" and "3000000000" raise
// boost::bad_lexical_cast.
std::int32_t loginUserId(const CGI& request) {
    QLOG_DEBUG << "Command login got user id: <" << request.paramOr("USER_ID", "Failed to get user id.") << ">";
    return boost::lexical_cast<std::int32_t>(request.param("USER_ID"));
}

void makeSessionFolders(const ISessionOptions& options, const ISessionFolders* sessionFolders, const std::string& sid) {
    // The sid becomes a folder name, so its form is checked before a path is built from it.
    if (!isWellFormedSid(sid)) {
        QLOG_ERROR << "Error on create: a session folder is named by a session id only";
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
    const std::string sessionStorage = toUtf8(options.getSessionFolder());
    try {
        const SessionFoldersAtPath atPath{std::filesystem::path(sessionStorage)};
        // Without a given `sessionFolders`, the folder is made by its configured path. Both
        // branches are references to the interface, so nothing is copied.
        const bool made = (sessionFolders != nullptr ? *sessionFolders : atPath).makeSessionFolder(sid);
        traceFolder(made, sessionDataFolder(options, sid).string(), "Session data path not exists. Create it.",
                    "Session data path already exists here:{");
    } catch (const SessionFolderError& e) {
        refuseFolder(e.folder().string(), e.reason());
    }
    // The start made it; an administrator may have removed it since. Its parents are never made again.
    const std::string packageFolder = toUtf8(options.getPublishedPackageFolder());
    // AT_FDCWD makes a relative package folder count from the process's working directory; an
    // absolute one ignores it.
    try {
        traceFolder(makePrivateFolderOnce(AT_FDCWD, packageFolder, packageFolder), packageFolder,
                    "Published packages path not exists. Create it.", "Published package path already exists here:{");
    } catch (const std::filesystem::filesystem_error& e) {
        refuseFolder(packageFolder, e.code().message());
    }
}

// Reads the leading number of the client's answer: "7" followed by a line end stores 7. An empty
// answer or one that starts with other text leaves the session's vServerId as it was, and what the
// client raises goes on to the caller.
void readVirtualServerId(ConsoleClientControl& client, SessionData& session) {
    CGI serverIdRequest;
    serverIdRequest.setParam("action", "getVirtualServerID");
    std::ostringstream serverIdAnswer;
    client.executeCommand(serverIdRequest, serverIdAnswer);
    std::istringstream serverIdText(serverIdAnswer.str());
    std::int32_t vServerId = 0;
    if (serverIdText >> vServerId) {
        session.vServerId = vServerId;
    }
}

// Swallows whatever the logout raises, so a caller already handling a failed login keeps its own
// error. The client's answer is thrown away.
void logOutAbandonedClient(ConsoleClientControl& client, const std::string& sid) {
    try {
        CGI request;
        request.setParam("SID", sid);
        request.setParam("action", "userLogout");
        std::ostringstream discarded;
        client.executeCommand(request, discarded);
    } catch (...) {
        QLOG_ERROR << "Can't logout the console client of a failed login.";
    }
}

void storeSession(boost::upgrade_lock<SessionStorageLock>& storageLock, SessionStorage& storage,
                  const boost::shared_ptr<SessionData>& session, std::int32_t timeoutSeconds) {
    // The caller must already own the upgrade lock. This waits until the shared holders have left,
    // and on return the caller has its upgrade lock back.
    boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(storageLock);
    storage[session->sid] = session;
    // Armed while the lock is still exclusive, so no other holder of the storage lock finds the
    // session stored before its expiry is set.
    session->armExpiry(timeoutSeconds);
}

}  // namespace cgictl
