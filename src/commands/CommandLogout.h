#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <string>

namespace cgictl {

// "userLogout": ends the session of the request's "SID": stops its expiry timer, logs its
// console client out of the administration server, ends the thread's impersonation, erases the
// record and deletes the session's data folder. The record and its folder go even when the
// server call fails (the failure is logged). Answers
//   Content-Type: application/json, an empty line, {"action":"userLogout"}
// also for an SID that is not stored (nothing changes then). An empty or missing "SID" raises
// Error::SessionIdNotFoundError. A logged-in session it ended is told to the session end handler
// once the storage lock is released.
// Holds the storage lock upgradable for the whole run and exclusive while it ends the session,
// so it waits for every running session command; the caller must not hold it.
class CommandLogout : public CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override;

private:
    void endSession(SessionStorage::iterator found, boost::unique_lock<boost::mutex>& sessionLock,
                    const std::string& sid);
};

}  // namespace cgictl
