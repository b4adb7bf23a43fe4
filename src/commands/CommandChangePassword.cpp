#include "commands/CommandChangePassword.h"

namespace cgictl {

void CommandChangePassword::workingFunction() {
    m_newPassword = m_cgi.param("newPassword");
    runOnSessionClient(false);
}

// The guard holds the session's mutex here: no other command of the session reads the password
// meanwhile.
void CommandChangePassword::afterClientRun(SessionData& session) { session.password = m_newPassword; }

}  // namespace cgictl
