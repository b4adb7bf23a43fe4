#pragma once
// Test double of the Negotiate front: answers as told and counts its calls.

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "pipeline/ISecurityContextManager.h"

#include <atomic>
#include <string>

namespace quillon_test {

class FakeSecurity final : public cgictl::ISecurityContextManager {
public:
    // AnswerReady: answers `challenge`. BasicLogin: turns the request into a password login of
    // "basic-user". Continue: nothing. A request with "raise" = "stopped" or "com" raises that.
    int result = Continue;
    std::string challenge = "Status: 401\r\nWWW-Authenticate: Negotiate\r\n\r\n";
    std::atomic<int> calls{0};

    int authenticate(std::string& /*nestedAnswer*/, std::string& answer, cgictl::CGI& request) override;
};

}  // namespace quillon_test
