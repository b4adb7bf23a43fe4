#pragma once

#include "pipeline/CommandInThread.h"

namespace cgictl {

// "getUserName": answers the logged-in user's name by itself, after waiting for any running
// command of the session (whose expiry period then starts again):
//   Content-Type: application/json, the cookie line, an empty line and
//   {"action":"getUserName", "username":<name as a JSON string>}.
// Raises Error::SessionIdNotFoundError when the request's session cannot be used.
class CommandGetUserName : public CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override;
};

}  // namespace cgictl
