/*
 * Finds the command class for a request's action by walking a constant table and builds the
 * command through a function pointer. One row has no maker, and there a second, smaller table
 * decides by report type. The command comes back built but not run, and running it is left to the
 * caller. The list of action names is read from the same table, so a new row reaches both the
 * lookup and the list.
 */
#include "console/CommandFactory.h"

#include "console/CommandConnect.h"
#include "console/CommandCreateEnrollmentPackageMDM.h"
#include "console/CommandDeployment.h"
#include "console/CommandGetDeviceJournalRecords.h"
#include "console/CommandGetEnrollmentPackageFileDataMDM.h"
#include "console/CommandGetHosts.h"
#include "console/CommandGetIOSMDMSections.h"
#include "console/CommandGetUsersMDM.h"
#include "console/CommandHostInfo.h"
#include "console/CommandPackages.h"
#include "console/CommandPanel.h"
#include "console/CommandPostCommandMDM.h"
#include "console/CommandReports.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <stdexcept>

namespace {

using Maker = std::shared_ptr<iBVCommand> (*)(cgictl::CGI*);

// Gives every command class a maker with the same signature, so the table can hold plain function
// pointers and only the matching command is ever built. A class fits when it derives from
// iBVCommand and can be constructed from a cgictl::CGI pointer; otherwise its row does not
// compile. The request is passed on as a bare pointer, so the returned shared_ptr does not keep it
// alive.
template <class Command>
std::shared_ptr<iBVCommand> make(cgictl::CGI* request) {
    return std::make_shared<Command>(request);
}

// One row of either table. Rows are constant and own nothing.
struct Action {
    // Points to a string literal, which lives as long as the program. It is compared with a
    // std::string, so the test is on the text and not on the address.
    const char* name;
    // Null means that the action name alone does not settle the class; createCommand tests for it
    // before calling.
    Maker maker;
};

// In the browser's spelling; first match wins.
// clang-format off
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
    {"deploymentHosts", make<CommandDeploymentHosts>},
    {"getPanelPakages", make<CommandEnumPackages>},
    {"createPublishedPackageName", make<CommandCreatePublishedPackageName>},
    {"getPublishedPackageList", make<CommandPublishedPackageList>},
    {"autoDeleteTask", make<CommandAutoDeleteInstallTask>},
    {"deleteTask", make<CommandDeleteTask>},
    {"getPackageData", make<CommandGetPackageData>},
    {"getNotInstallingHosts", make<CommandInstallHosts>},
    {"getInstallingHosts", make<CommandInstallHosts>},
    {"getCountInstallingHosts", make<CommandInstallHosts>},
    {"getPanelData", make<CommandPanel>},
    {"getHostInfo", make<CommandGetHostInfo>},
    {"getHostAppInfo", make<CommandGetHostAppInfo>},
    {"removeHost", make<CommandRemoveHost>},
    {"getInstallingHostInfo", make<CommandGetInstallingHostInfo>},
    {"getEnumReports", make<CommandGetEnumReports>},
    {"executeReport", make<CommandExecuteReport>},
    {"getReportHTML", make<CommandGetReportHTML>},
    {"getReportIMG", make<CommandGetReportIMG>},
    {"getDashboard", make<CommandGetDashboard>},
    {"createDashboard", make<CommandCreateDashboard>},
    {"exportXML", make<CommandGetReportXML>},
    {"exportHTML", make<CommandGetReportHTML>},
    {"exportReport", nullptr},  // by "RPT_TYPE": kExportReportTypes
};
// clang-format on

// "exportReport" by its "RPT_TYPE" ("HTML" when absent); any other type is an unknown action.
const Action kExportReportTypes[] = {
    {"XML", make<CommandGetReportXML>},
    {"HTML", make<CommandGetReportHTML>},
};

// Returns null for a type without a row, such as "PDF" or lower-case "xml", and leaves the failure
// to createCommand, so that it is reported like an unknown action. The classes are the same ones
// that "exportXML" and "exportHTML" make directly.
std::shared_ptr<iBVCommand> makeExportReport(cgictl::CGI& request) {
    const std::string type = request.getParamOr("RPT_TYPE", "HTML");
    for (const Action& entry : kExportReportTypes) {
        if (type == entry.name) return entry.maker(&request);
    }
    return nullptr;
}

}  // namespace

// For "exportReport" with "RPT_TYPE" set to "XML", the walk reaches the row with the null maker,
// makeExportReport finds the "XML" row, and a CommandGetReportXML is returned.
std::shared_ptr<iBVCommand> createCommand(cgictl::CGI& request) {
    const std::string action = request.getParam("action");
    // Logged before the lookup, so the name is on record even when no command is found.
    QLOG_INFO << "EXECUTE COMMAND " << action;
    for (const Action& entry : kActions) {
        if (action != entry.name) continue;
        // The maker is tested first because calling a null function pointer is undefined
        // behaviour.
        std::shared_ptr<iBVCommand> command = entry.maker ? entry.maker(&request) : makeExportReport(request);
        if (command) return command;
        // Reached only when the report type has no row, since make never returns null. Leaving the
        // loop sends this case to the same failure as an unmatched name.
        break;
    }
    QLOG_INFO << "EXECUTE COMMAND " << action << "NOT FOUND";
    // A plain standard exception, not one of the cgictl::Error types, so a handler for
    // boost::exception does not catch it.
    throw std::runtime_error("unknown Command");
}

// Copies the names, so the caller may change the list freely. "exportReport" is included although
// its maker is null; the report types are not.
std::vector<std::string> commandActionNames() {
    std::vector<std::string> names;
    for (const Action& entry : kActions) names.emplace_back(entry.name);
    return names;
}
