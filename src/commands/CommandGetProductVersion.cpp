/*
 * Builds the whole answer from a constant and the escaped action name, holding the storage lock
 * shared, so it waits while another command holds that lock exclusively.
 */
#include "commands/CommandGetProductVersion.h"

#include "frame/JsonEscape.h"
#include "frame/ProductVersion.h"
#include "frame/TextConversion.h"

#include <boost/thread/locks.hpp>

namespace cgictl {

void CommandGetProductVersion::workingFunction() {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    std::string answer = "Content-Type: application/json\r\n\r\n{\"action\":";
    appendJsonString(answer, toWide(m_name));
    answer += ",\"data\":{\"version\":\"";
    answer += kProductVersion;
    answer += "\"}}";
    m_result = answer;
}

}  // namespace cgictl
