/*
 * Runs the session client with the install path as an additional parameter, supplied in UTF-8 by
 * the addSessionParameters override.
 */
#include "commands/CommandAddPolicy.h"

#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"

namespace cgictl {

void CommandAddPolicy::workingFunction() { runOnSessionClient(true); }

void CommandAddPolicy::addSessionParameters(const SessionData& /*session*/) {
    m_cgi.setParam("INSTALL_PATH", toUtf8(m_pOptions->getInstallPath()));
}

}  // namespace cgictl
