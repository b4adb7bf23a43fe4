#include "commands/LoginSteps.h"

#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/PrivateFolder.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "pipeline/SessionExpiry.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>

#include <sstream>

namespace cgictl {

namespace {

// A failing test counts as "not there".
bool folderExists(const boost::filesystem::path& folder) {
    boost::system::error_code error;
    return boost::filesystem::exists(folder, error) && !error;
}

void ensureFolder(const boost::filesystem::path& folder, const char* missingText, const char* presentText) {
    if (folderExists(folder)) {
        QLOG_DEBUG << presentText << folder.string() << "}";
        return;
    }
    QLOG_DEBUG << missingText << folder.string();
    makePrivateFolder(folder.string());
}

}  // namespace

void setServerParameters(CGI& request, const ISessionOptions& options) {
    request.setParam("ServerAddress", options.getServerAddr());
    request.setParam("ServerPort", options.getServerPort());
    request.setParam("ThroughGw", options.getThroughGw() ? "true" : "false");
}

std::int32_t loginUserId(const CGI& request) {
    QLOG_DEBUG << "Command login got user id: <" << request.paramOr("USER_ID", "Failed to get user id.") << ">";
    return boost::lexical_cast<std::int32_t>(request.param("USER_ID"));
}

void makeSessionFolders(const ISessionOptions& options, const std::string& sid) {
    try {
        const boost::filesystem::path sessionFolder = sessionDataFolder(options, sid);
        const boost::filesystem::path packageFolder(toUtf8(options.getPublishedPackageFolder()));
        ensureFolder(sessionFolder, "Session data path not exists. Create it.",
                     "Session data path already exists here:{");
        ensureFolder(packageFolder, "Published packages path not exists. Create it.",
                     "Published package path already exists here:{");
    } catch (const std::exception& e) {
        QLOG_ERROR << "Error on create: " << e.what();
        BOOST_THROW_EXCEPTION(Error::SessionIdNotFoundError());
    }
}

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
    boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(storageLock);
    storage[session->sid] = session;
    session->armExpiry(timeoutSeconds);
}

}  // namespace cgictl
