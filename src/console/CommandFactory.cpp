#include "console/CommandFactory.h"

#include "console/CommandConnect.h"
#include "console/CommandCreateEnrollmentPackageMDM.h"
#include "console/CommandGetDeviceJournalRecords.h"
#include "console/CommandGetEnrollmentPackageFileDataMDM.h"
#include "console/CommandGetHosts.h"
#include "console/CommandGetIOSMDMSections.h"
#include "console/CommandGetUsersMDM.h"
#include "console/CommandPostCommandMDM.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <stdexcept>

namespace {

using Maker = std::shared_ptr<iBVCommand> (*)(cgictl::CGI*);

template <class Command>
std::shared_ptr<iBVCommand> make(cgictl::CGI* request) {
    return std::make_shared<Command>(request);
}

struct Action {
    const char* name;
    Maker maker;
};

// In the browser's spelling; first match wins.
const Action kActions[] = {
    {"getVServers", make<CommandGetVServers>},
    {"GetBrivaneInfo", make<CommandGetBVID>},
    {"GetBrivaneVersion", make<CommandGetBVVersion>},
    {"getVirtualServerID", make<CommandGetVirtualServerID>},
    {"getProductVersion", make<CommandGetVersion>},
    {"getHosts", make<CommandGetHosts>},
    {"getAVBasesHosts", make<CommandGetAVBasesHosts>},
    {"getRTPStateHosts", make<CommandGetRTPStateHosts>},
    {"getVirusHosts", make<CommandGetVirusHosts>},
    {"getGroups", make<CommandGetGroups>},
    {"getLicenses", make<CommandGetLicenses>},
    {"userLogin", make<CommandConnect>},
    {"userLogout", make<CommandDisconnect>},
    {"checkUpdateAgent", make<CommandCheckUpdateAgent>},
    {"changePassword", make<CommandChangePassword>},
    {"getUsersMDM", make<CommandGetUsersMDM>},
    {"getDevicesMDM", make<CommandGetDevicesMDM>},
    {"findDevicesMDM", make<CommandFindDevicesMDM>},
    {"findUsersMDM", make<CommandFindUsersMDM>},
    {"getDeviceInfoMDM", make<CommandFindDevicesInfoMDM>},
    {"getUserObjects", make<CommandGetObjectsMDM>},
    {"getAntiTheftRecoveryCode", make<CommandGetAntiTheftRecoveryCode>},
    {"getCommandsLibrary", make<CommandGetCommandsLibraryMDM>},
    {"getDeviceCommands", make<CommandGetDeviceCommandsMDM>},
    {"postCommandMDM", make<CommandPostCommandMDM>},
    {"recallCommandMDM", make<CommandRecallCommandMDM>},
    {"deleteCommandMDM", make<CommandDeleteCommandMDM>},
    {"deleteDevice", make<CommandDeleteDeviceMDM>},
    {"getDeviceJournalRecords", make<CommandGetDeviceJournalRecords>},
    {"getDeviceJournalRecordPhoto", make<CommandGetDeviceJournalRecordPhoto>},
    {"createEnrollmentPackageMDM", make<CommandCreateEnrollmentPackageMDM>},
    {"generateQRCode", make<CommandGenerateQRCodeMDM>},
    {"deletePackage", make<CommandDeleteEnrollmentPackageMDM>},
    {"getPackageInfo", make<CommandGetEnrollmentPackageFileInfoMDM>},
    {"getPackageDataMDM", make<CommandGetEnrollmentPackageFileDataMDM>},
    {"getPackageDataQRMDM", make<CommandGetEnrollmentPackageFileDataQRMDM>},
    {"getAppManagementInfsIOSMDM", make<CommandGetAppManagementInfsIOSMDM>},
    {"getCertificatesIOSMDM", make<CommandGetCertificatesIOSMDM>},
    {"getCommonSettingsIOSMDM", make<CommandGetCommonSettingsIOSMDM>},
    {"getConfProfilesIOSMDM", make<CommandGetConfProfilesIOSMDM>},
    {"getConnectionSettingsIOSMDM", make<CommandGetConnectionSettingsIOSMDM>},
    {"getProvProfilesIOSMDM", make<CommandGetProvProfilesIOSMDM>},
};

}  // namespace

std::shared_ptr<iBVCommand> createCommand(cgictl::CGI& request) {
    const std::string action = request.getParam("action");
    QLOG_INFO << "EXECUTE COMMAND " << action;
    for (const Action& entry : kActions) {
        if (action == entry.name) return entry.maker(&request);
    }
    QLOG_INFO << "EXECUTE COMMAND " << action << "NOT FOUND";
    throw std::runtime_error("unknown Command");
}

std::vector<std::string> commandActionNames() {
    std::vector<std::string> names;
    for (const Action& entry : kActions) names.emplace_back(entry.name);
    return names;
}
