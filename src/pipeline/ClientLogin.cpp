/*
 * Runs the console's userLogin command on the request's own parameters, switching the thread to
 * the user's identity first when the session came from Negotiate.
 */
#include "pipeline/ClientLogin.h"

#include "frame/TextConversion.h"
#include "platform/sspi/ThreadIdentity.h"

#include <sstream>

namespace cgictl {

void logInAsRequestUser(const ConsoleClientControl& client, CGI& request) {
    request.setParam("action", "userLogin");
    std::ostringstream scratch;
    if (request.paramOr("isNegotiate", "") != "true") {
        client.executeCommand(request, scratch);
        return;
    }
    // Declared before impersonating, so the scope also covers a login that throws.
    sspi::ThreadIdentityScope identity;
    sspi::impersonateUser(toWide(request.param("username")));
    client.executeCommand(request, scratch);
}

}  // namespace cgictl
