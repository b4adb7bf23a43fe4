#pragma once

#include "pipeline/CommandInThread.h"

#include <string>

namespace cgictl {

// A session command that hands its action to the session's console client: under the storage
// lock held shared it finds the logged-in session of the request's "SID", sets "version",
// "RPT_PATH" (the session's data folder) and "DATA_PATH" (InstallPath) in its request copy,
// holds the session (CommandInterfaceLock: one command of a session at a time, expiry paused)
// while the client runs the action, and answers the session's cookie line followed by the
// client's whole answer.
// Raises Error::SessionIdNotFoundError before anything runs when the session cannot be used,
// and whatever the client raises (the answer then carries no cookie line).
class SessionClientCommand : public CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    // Runs the road above; `traced` writes its Debug lines. `head` goes between the cookie line and the
    // client's answer, for actions whose client answer carries no head of its own. With `cookieAfterRun`
    // the cookie line is made once the client has answered, so its expiry counts from the run's end.
    void runOnSessionClient(bool traced, const char* head = "", bool cookieAfterRun = false);

    // Parameters a variant adds after "DATA_PATH", read from the session record; the storage
    // lock is held shared. Adds nothing by default.
    virtual void addSessionParameters(const SessionData& session);

    // Runs after the client returned normally, while the session is still held (its mutex locked,
    // expiry paused). Does nothing by default.
    virtual void afterClientRun(SessionData& session);
};

// The data folder of session `sid` as the console commands receive it ("RPT_PATH"): sessionDataFolder
// (SessionFolder followed by the SID), UTF-8. Raises std::invalid_argument for an SID that is not well formed.
std::string sessionReportPath(const ISessionOptions& options, const std::string& sid);

}  // namespace cgictl
