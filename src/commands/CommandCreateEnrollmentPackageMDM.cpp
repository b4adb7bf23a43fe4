/*
 * Runs the session client between two debug log lines, with the SSPHostDownloader option added to
 * the parameters.
 */
#include "commands/CommandCreateEnrollmentPackageMDM.h"

#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "trace/Log.h"

namespace cgictl {

void CommandCreateEnrollmentPackageMDM::workingFunction() {
    QLOG_DEBUG << "CommandCreateEnrollmentPackageMDM command started...";
    runOnSessionClient(false);
    // Reached only when the run returns normally; an exception skips this line.
    QLOG_DEBUG << "Done.";
}

void CommandCreateEnrollmentPackageMDM::addSessionParameters(const SessionData& /*session*/) {
    m_cgi.setParam("SSPHostDownloader", toUtf8(m_pOptions->getSSPHostDownloader()));
}

}  // namespace cgictl
