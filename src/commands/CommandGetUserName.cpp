#include "commands/CommandGetUserName.h"

#include "frame/JsonEscape.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionLookup.h"

#include <boost/thread/locks.hpp>

namespace cgictl {

void CommandGetUserName::workingFunction() {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string sid;
    const SessionStorage::iterator session = getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    const std::int32_t timeout = m_pOptions->getSessionTimeout();
    {
        // Waits for a running command of the session and restarts its expiry period.
        CommandInterfaceLock guard(session, timeout);
    }
    std::string answer = "Content-Type: application/json\r\n" + sessionCookieLine(sid, timeout) + "\r\n";
    answer += "{\"action\":";
    appendJsonString(answer, toWide(m_name));
    // The name came from the login request: escaped, so that no user name can break the answer.
    answer += ", \"username\":";
    appendJsonString(answer, toWide(session->second->username));
    answer += "}";
    m_result = answer;
}

}  // namespace cgictl
