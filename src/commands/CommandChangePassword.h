#pragma once

#include "commands/SessionClientCommand.h"

#include <string>

namespace cgictl {

// "changePassword": the session's console client changes the user's password on the server and
// answers the cookie line followed by the client's answer (see SessionClientCommand; no Debug lines:
// the request carries passwords). The session then holds the new password, which later commands of
// the session pass on as the user's credentials.
// "newPassword" is read before anything runs: without it Error::InvalidRequestError is raised and
// neither the server nor the session is touched. The stored password changes only when the client
// returned normally; a failure it raises leaves it as it was.
class CommandChangePassword : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
    void afterClientRun(SessionData& session) override;

private:
    std::string m_newPassword;
};

}  // namespace cgictl
