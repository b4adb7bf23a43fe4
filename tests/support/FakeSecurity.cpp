/*
 * Scripts the authentication step: the request's "raise" parameter picks an exception first, and
 * otherwise the result field decides what happens to the answer or the request.
 */
#include "FakeSecurity.h"

#include "platform/com/ComError.h"

namespace quillon_test {

int FakeSecurity::authenticate(std::string&, std::string& answer, cgictl::CGI& request) {
    // Counted before anything can throw, so raising calls count too.
    ++calls;
    const std::string raise = request.paramOr("raise", "");
    if (raise == "stopped") {
        BOOST_THROW_EXCEPTION(cgictl::Error::OstrelStoppedError());
    }
    if (raise == "notFound") {
        BOOST_THROW_EXCEPTION(cgictl::Error::SessionIdNotFoundError());
    }
    if (raise == "com") {
        throw _com_error(static_cast<HRESULT>(0x80004005));
    }
    if (raise == "std") {
        throw std::runtime_error("plain");
    }
    if (result == AnswerReady) {
        answer = challenge;
    } else if (result == BasicLogin) {
        // Changed in place, so the caller finds a password login in its own request.
        request.setParam("action", "userLogin");
        request.setParam("username", "basic-user");
        request.setParam("password", "basic-password");
    }
    return result;
}

}  // namespace quillon_test
