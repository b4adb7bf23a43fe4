/*
 * Pins how createCommand turns a request's "action" parameter into a command object. One table of
 * action names and expected classes is used in both directions: each row must produce an object of
 * its class, and commandActionNames() must return the same set of names. The remaining tests cover
 * what the table cannot: spellings that are nearly right, the second choice by "RPT_TYPE" inside
 * exportReport, a request without an action, and the link that stays between a command and its
 * request. Commands are made directly from requests here, with no client and no login.
 */
#include "console/CommandConnect.h"
#include "console/CommandCreateEnrollmentPackageMDM.h"
#include "console/CommandDeployment.h"
#include "console/CommandFactory.h"
#include "console/CommandGetDeviceJournalRecords.h"
#include "console/CommandGetEnrollmentPackageFileDataMDM.h"
#include "console/CommandGetHosts.h"
#include "console/CommandGetIOSMDMSections.h"
#include "console/CommandGetUsersMDM.h"
#include "console/CommandHostInfo.h"
#include "console/CommandPackages.h"
#include "console/CommandPanel.h"
#include "console/CommandPlistXML.h"
#include "console/CommandPolicies.h"
#include "console/CommandPolicyProfiles.h"
#include "console/CommandPostCommandMDM.h"
#include "console/CommandReportPDF.h"
#include "console/CommandReports.h"
#include "console/CommandTaskControl.h"
#include "console/CommandTaskList.h"
#include "console/CommandTaskReport.h"
#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace {

// The class is kept as std::type_index because std::type_info cannot be copied into a vector;
// type_index wraps it and compares with ==. Several rows may name the same class, as the three
// installing-host actions do with CommandInstallHosts.
struct Row {
    const char* action;
    std::type_index type;
};

// Every action the console knows so far, in the table's order, with the class that serves it.
// clang-format off
const std::vector<Row> kTable = {
    {"getVServers", typeid(CommandGetVServers)},
    {"GetBrivaneInfo", typeid(CommandGetBVID)},
    {"GetBrivaneVersion", typeid(CommandGetBVVersion)},
    {"getVirtualServerID", typeid(CommandGetVirtualServerID)},
    {"getProductVersion", typeid(CommandGetVersion)},
    {"getHosts", typeid(CommandGetHosts)},
    {"getAVBasesHosts", typeid(CommandGetAVBasesHosts)},
    {"getRTPStateHosts", typeid(CommandGetRTPStateHosts)},
    {"getVirusHosts", typeid(CommandGetVirusHosts)},
    {"getGroups", typeid(CommandGetGroups)},
    {"getLicenses", typeid(CommandGetLicenses)},
    {"userLogin", typeid(CommandConnect)},
    {"userLogout", typeid(CommandDisconnect)},
    {"checkUpdateAgent", typeid(CommandCheckUpdateAgent)},
    {"changePassword", typeid(CommandChangePassword)},
    {"getUsersMDM", typeid(CommandGetUsersMDM)},
    {"getDevicesMDM", typeid(CommandGetDevicesMDM)},
    {"findDevicesMDM", typeid(CommandFindDevicesMDM)},
    {"findUsersMDM", typeid(CommandFindUsersMDM)},
    {"getDeviceInfoMDM", typeid(CommandFindDevicesInfoMDM)},
    {"getUserObjects", typeid(CommandGetObjectsMDM)},
    {"getAntiTheftRecoveryCode", typeid(CommandGetAntiTheftRecoveryCode)},
    {"getCommandsLibrary", typeid(CommandGetCommandsLibraryMDM)},
    {"getDeviceCommands", typeid(CommandGetDeviceCommandsMDM)},
    {"postCommandMDM", typeid(CommandPostCommandMDM)},
    {"recallCommandMDM", typeid(CommandRecallCommandMDM)},
    {"deleteCommandMDM", typeid(CommandDeleteCommandMDM)},
    {"deleteDevice", typeid(CommandDeleteDeviceMDM)},
    {"getDeviceJournalRecords", typeid(CommandGetDeviceJournalRecords)},
    {"getDeviceJournalRecordPhoto", typeid(CommandGetDeviceJournalRecordPhoto)},
    {"createEnrollmentPackageMDM", typeid(CommandCreateEnrollmentPackageMDM)},
    {"generateQRCode", typeid(CommandGenerateQRCodeMDM)},
    {"deletePackage", typeid(CommandDeleteEnrollmentPackageMDM)},
    {"getPackageInfo", typeid(CommandGetEnrollmentPackageFileInfoMDM)},
    {"getPackageDataMDM", typeid(CommandGetEnrollmentPackageFileDataMDM)},
    {"getPackageDataQRMDM", typeid(CommandGetEnrollmentPackageFileDataQRMDM)},
    {"getAppManagementInfsIOSMDM", typeid(CommandGetAppManagementInfsIOSMDM)},
    {"getCertificatesIOSMDM", typeid(CommandGetCertificatesIOSMDM)},
    {"getCommonSettingsIOSMDM", typeid(CommandGetCommonSettingsIOSMDM)},
    {"getConfProfilesIOSMDM", typeid(CommandGetConfProfilesIOSMDM)},
    {"getConnectionSettingsIOSMDM", typeid(CommandGetConnectionSettingsIOSMDM)},
    {"getProvProfilesIOSMDM", typeid(CommandGetProvProfilesIOSMDM)},
    {"deploymentHosts", typeid(CommandDeploymentHosts)},
    {"getPanelPakages", typeid(CommandEnumPackages)},
    {"createPublishedPackageName", typeid(CommandCreatePublishedPackageName)},
    {"getPublishedPackageList", typeid(CommandPublishedPackageList)},
    {"autoDeleteTask", typeid(CommandAutoDeleteInstallTask)},
    {"deleteTask", typeid(CommandDeleteTask)},
    {"getPackageData", typeid(CommandGetPackageData)},
    {"getNotInstallingHosts", typeid(CommandInstallHosts)},
    {"getInstallingHosts", typeid(CommandInstallHosts)},
    {"getCountInstallingHosts", typeid(CommandInstallHosts)},
    {"getPanelData", typeid(CommandPanel)},
    {"getHostInfo", typeid(CommandGetHostInfo)},
    {"getHostAppInfo", typeid(CommandGetHostAppInfo)},
    {"removeHost", typeid(CommandRemoveHost)},
    {"getInstallingHostInfo", typeid(CommandGetInstallingHostInfo)},
    {"getEnumReports", typeid(CommandGetEnumReports)},
    {"executeReport", typeid(CommandExecuteReport)},
    {"getReportHTML", typeid(CommandGetReportHTML)},
    {"getReportIMG", typeid(CommandGetReportIMG)},
    {"getDashboard", typeid(CommandGetDashboard)},
    {"createDashboard", typeid(CommandCreateDashboard)},
    {"exportXML", typeid(CommandGetReportXML)},
    {"exportHTML", typeid(CommandGetReportHTML)},
    {"exportReport", typeid(CommandGetReportHTML)},  // no "RPT_TYPE": "HTML"
    {"getTaskReport", typeid(CommandGetTaskReportSettings)},
    {"updateTaskReport", typeid(CommandUpdateTaskReportSettings)},
    {"deleteTaskReport", typeid(CommandDeleteTaskReportSettings)},
    {"getTasks", typeid(CommandGetTasks)},
    {"getTaskStat", typeid(CommandGetTaskStat)},
    {"getTaskHistory", typeid(CommandGetTaskHistory)},
    {"startTask", typeid(CommandStartTask)},
    {"stopTask", typeid(CommandStopTask)},
    {"deleteTaskId", typeid(CommandDeleteTaskId)},
    {"getPolicies", typeid(CommandGetPolicies)},
    {"getPolicyProfilesPriorities", typeid(CommandGetPolicyProfilesPriorities)},
    {"enumPolicyProfiles", typeid(CommandEnumPolicyProfiles)},
    {"getPolicyProfile", typeid(CommandGetPolicyProfile)},
    {"renamePolicyProfile", typeid(CommandRenamePolicyProfile)},
    {"deletePolicyProfile", typeid(CommandDeletePolicyProfile)},
    {"putPolicyProfilePriorities", typeid(CommandPutPolicyProfilePriorities)},
    {"updatePolicyProfilePriorities", typeid(CommandUpdatePolicyProfilePriorities)},
    {"addPolicyProfile", typeid(CommandAddPolicyProfile)},
    {"getPolicyProfileSettings", typeid(CommandGetPolicyProfileSettings)},
    {"deletePolicy", typeid(CommandDeletePolicy)},
    {"addPolicy", typeid(CommandAddPolicy)},
    {"getPolicyData", typeid(CommandGetPolicyData)},
    {"setPolicyData", typeid(CommandSetPolicyData)},
    {"setPolicyStatus", typeid(CommandSetPolicyStatus)},
    {"exportPDF", typeid(CommandExportReport)},
    {"createReportPDF", typeid(CommandCreateReportPDF)},
    {"importPolicyFromPlistXML", typeid(CommandImportPolicyFromPlistXML)},
    {"exportPolicyToPlistXML", typeid(CommandExportPolicyToPlistXML)},
};
// clang-format on

cgictl::CGI requestFor(const std::string& action) {
    // Returned by value, so each test owns its request and can add further parameters before it
    // calls createCommand.
    cgictl::CGI request;
    request.addParam("action", action);
    return request;
}

// Adding an action to the factory means adding a row to the table: this test then checks its
// class, and the next one fails if the name is missing on either side.
TEST(ActionFactory, EveryActionMakesItsClass) {
    for (const Row& row : kTable) {
        // The request is declared before the command so that it is destroyed after it. A command
        // can go back to its request after creation, as CommandReadsTheRequestItWasMadeFor shows,
        // so a temporary would not do.
        cgictl::CGI request = requestFor(row.action);
        const std::shared_ptr<iBVCommand> command = createCommand(request);
        // An assertion rather than an expectation, because the next statement dereferences the
        // pointer. A null command therefore ends the whole test, and later rows are not tried.
        ASSERT_NE(command, nullptr) << row.action;
        // Applied to a reference to a polymorphic object, typeid gives the object's dynamic type.
        // The match is exact: a class derived from the expected one would fail.
        const iBVCommand& made = *command;
        EXPECT_EQ(std::type_index(typeid(made)), row.type) << row.action;
    }
}

// Both sides are compared as sets, so the order of commandActionNames() and a name listed twice go
// unnoticed. A name present on one side only makes the test fail.
TEST(ActionFactory, ListsExactlyTheActionsThatExist) {
    std::set<std::string> expected;
    for (const Row& row : kTable) expected.insert(row.action);
    const std::vector<std::string> listed = commandActionNames();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

// The version is replaced after createCommand, and the new text must appear in the output. This
// shows that the command reads the request when it writes its data and has not taken a copy at
// creation, so the request must outlive the command.
TEST(ActionFactory, CommandReadsTheRequestItWasMadeFor) {
    cgictl::CGI request = requestFor("getProductVersion");
    request.addParam("version", "10.0.144");
    const std::shared_ptr<iBVCommand> command = createCommand(request);
    request.setParam("version", "changed after creation");
    EXPECT_EQ(command->getAction(), L"getProductVersion");
    std::ostringstream data;
    command->writeDataText(data);
    EXPECT_NE(data.str().find("changed after creation"), std::string::npos);
}

// Names are matched byte for byte. The table itself mixes capitals, with "getHosts" beside
// "GetBrivaneVersion", so neither case is a rule that the lookup could normalise to. The list also
// holds added spaces, a trailing newline and a shortened name. An empty action counts as an
// unknown name, unlike an absent one, which MissingActionIsARequestError covers.
TEST(ActionFactory, NearMissesAreUnknown) {
    const char* nearMisses[] = {
        "gethosts",          "GetHosts",    "getHosts ",     " getHosts", "getHost",      "USERLOGIN",    "userlogout",
        "getBrivaneVersion", "getvservers", "getLicenses\n", "",          "getpaneldata", "exportreport",
    };
    for (const char* action : nearMisses) {
        // A new capture for each name, so the count of two messages below belongs to this one
        // attempt.
        quillon_test::TraceCapture trace(cctrace::Level::Info);
        cgictl::CGI request = requestFor(action);
        try {
            createCommand(request);
            ADD_FAILURE() << "'" << action << "' was accepted";
        } catch (const std::runtime_error& e) {
            // The exception text is the same for every name; the rejected action itself appears
            // only in the trace, which is why the trace is checked as well.
            EXPECT_STREQ(e.what(), "unknown Command") << action;
        }
        const std::vector<std::string> texts = trace.texts();
        // Must hold before texts[0] and texts[1] are read, hence the assertion.
        ASSERT_EQ(texts.size(), 2u) << action;
        EXPECT_NE(texts[0].find(std::string("] EXECUTE COMMAND ") + action), std::string::npos) << texts[0];
        // No space stands between the name and "NOT FOUND": for "getHost" the expected ending is
        // "EXECUTE COMMAND getHostNOT FOUND".
        const std::string notFound = std::string("EXECUTE COMMAND ") + action + "NOT FOUND";
        // Only the tail is compared, so whatever the trace puts in front of the message does not
        // matter.
        EXPECT_EQ(texts[1].substr(texts[1].size() - notFound.size()), notFound) << texts[1];
    }
}

// With this action the class depends on a second parameter. Leaving "RPT_TYPE" out gives the HTML
// class, as the table row for exportReport shows, but a value that is present must be exactly one
// of the three below.
TEST(ActionFactory, ExportReportTakesTheClassOfItsType) {
    // "PDF" leads to CommandCreateReportPDF, the class of the createReportPDF action, and not to
    // CommandExportReport, which serves exportPDF.
    const std::pair<const char*, std::type_index> types[] = {{"HTML", typeid(CommandGetReportHTML)},
                                                             {"XML", typeid(CommandGetReportXML)},
                                                             {"PDF", typeid(CommandCreateReportPDF)}};
    for (const auto& [type, expected] : types) {
        cgictl::CGI request = requestFor("exportReport");
        request.addParam("RPT_TYPE", type);
        const std::shared_ptr<iBVCommand> command = createCommand(request);
        const iBVCommand& made = *command;
        EXPECT_EQ(std::type_index(typeid(made)), expected) << type;
    }
    // Wrong case, an unsupported format and an empty value are all refused. In particular, the
    // empty value does not fall back to HTML the way an absent parameter does.
    for (const char* type : {"html", "Xml", "pdf", "CSV", ""}) {
        cgictl::CGI request = requestFor("exportReport");
        request.addParam("RPT_TYPE", type);
        EXPECT_THROW(createCommand(request), std::runtime_error) << type;
    }
}

// Parameter names are case-sensitive too: "Action" does not count as "action", although its value
// is a valid name. The error type differs from the std::runtime_error expected for unknown names,
// so callers can tell the two cases apart.
TEST(ActionFactory, MissingActionIsARequestError) {
    cgictl::CGI request;
    request.addParam("Action", "getHosts");
    EXPECT_THROW(createCommand(request), cgictl::Error::InvalidRequestError);
}

}  // namespace
