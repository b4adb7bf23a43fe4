/*
 * Runs the request on the session's console client, with the name and id taken from the stored
 * record.
 */
#include "commands/CommandGetBrivaneVersion.h"

#include <string>

namespace cgictl {

void CommandGetBrivaneVersion::workingFunction() { runOnSessionClient(false); }

void CommandGetBrivaneVersion::addSessionParameters(const SessionData& session) {
    m_cgi.setParam("username", session.username);
    m_cgi.setParam("USER_ID", std::to_string(session.userId));
}

}  // namespace cgictl
