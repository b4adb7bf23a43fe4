#pragma once

#include "pipeline/CGI.h"
#include "pipeline/SessionData.h"

namespace cgictl {

// Logs the leased `client` in with `request`'s login parameters ("action" becomes "userLogin"; the answer is
// dropped). A Kerberos session ("isNegotiate" "true") has no password: the login then goes with the identity of its
// "username", never the process's, on the calling thread for that call only. Raises what the login raises.
void logInAsRequestUser(const ConsoleClientControl& client, CGI& request);

}  // namespace cgictl
