#pragma once
// The steps the password login and the Kerberos login share.

#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>

#include <cstdint>
#include <string>

namespace cgictl {

struct CGI;
class ISessionFolders;
class ISessionOptions;

// Sets "ServerAddress" and "ServerPort" from the options ServerAddr and ServerPort and
// "ThroughGw" to "true" or "false" from the option ThroughGw, whatever the request said.
// Raises the options' error for an unset ServerAddr or ServerPort.
void setServerParameters(CGI& request, const ISessionOptions& options);

// The "USER_ID" the console's "userLogin" left in the request, as a 32-bit integer. Raises
// Error::InvalidRequestError when it is missing and boost::bad_lexical_cast when it is no number.
std::int32_t loginUserId(const CGI& request);

// Asks the logged-in `client` for "getVirtualServerID" and keeps the number it answers as the
// session's vServerId (an answer that is no number leaves it unchanged). Raises what the client raises.
void readVirtualServerId(ConsoleClientControl& client, SessionData& session);

// Makes the data folder of session `sid` through `sessionFolders` (the application folder's owner: one mkdir in
// the storage it made; null: SessionFoldersAtPath on SessionFolder) and the published-package folder when it is
// missing, with one mkdir: a running process never re-creates a folder moved or removed under it, nor a parent.
// Existing ones stay as they are. Raises Error::SessionIdNotFoundError when `sid` is not well formed or a folder cannot
// be made; the journal then says which folder and why (StorageFailure::SessionFolder, at most once a minute).
void makeSessionFolders(const ISessionOptions& options, const ISessionFolders* sessionFolders, const std::string& sid);

// Logs out the client of a login that is abandoned after its connection succeeded, so that it
// returns to the pool logged out. Never throws; a failure is logged.
void logOutAbandonedClient(ConsoleClientControl& client, const std::string& sid);

// Stores `session` under its SID (replacing an entry with that key) and arms its expiry timer
// for `timeoutSeconds`, with `storageLock` upgraded to exclusive for the two steps.
void storeSession(boost::upgrade_lock<SessionStorageLock>& storageLock, SessionStorage& storage,
                  const boost::shared_ptr<SessionData>& session, std::int32_t timeoutSeconds);

}  // namespace cgictl
