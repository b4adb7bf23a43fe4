#pragma once

#include <string>

namespace cgictl {

struct CGI;

// The authentication step that runs ahead of every action when UseNegotiateAuth is set.
class ISecurityContextManager {
public:
    enum Result { AnswerReady = 0, Continue = 1, BasicLogin = 2 };

    // Decides for one request: AnswerReady (the answer, e.g. a 401 challenge, is in `answer`),
    // Continue (go on with the action) or BasicLogin (HTTP Basic credentials were turned into
    // login parameters of `request`). Callers pass the same string as both answers.
    // May add or replace "SID", "action", "username" and "password" of `request`.
    virtual int authenticate(std::string& nestedAnswer, std::string& answer, CGI& request) = 0;

protected:
    ~ISecurityContextManager() = default;
};

}  // namespace cgictl
