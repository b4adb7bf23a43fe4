/*
 * A fixed table says, for each action name, how its command is run, how its answer is traced,
 * which side makes the command and whether its values are checked. Callers either walk the whole
 * table through actionRows or ask findAction for one name. Both hand out the same row objects: the
 * index behind findAction points into the vector that actionRows returns. Table, vector and index
 * are constant once built, so they can be read from several threads without a lock. A name that is
 * not listed gets a stand-by row instead of an error, which makes recognising it the caller's
 * task.
 */
#include "pipeline/ActionTable.h"

#include <iterator>
#include <string_view>
#include <unordered_map>

namespace cgictl {

namespace {

using Run = ActionRun;
using Trace = AnswerTrace;
using Made = CommandMaker;
using Values = ValueCheck;

// A new action is one row here plus its command class in the table that makes it.
// clang-format off
const ActionRow kRows[] = {
    {"getVServers",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"GetBrivaneInfo",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"GetBrivaneVersion",              Run::AtOnce,          Trace::Plain,   Made::Both,    Values::Checked},
    {"getVirtualServerID",             Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getProductVersion",              Run::AtOnce,          Trace::Plain,   Made::Both,    Values::Checked},
    {"getHosts",                       Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getAVBasesHosts",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getRTPStateHosts",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getVirusHosts",                  Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getGroups",                      Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getLicenses",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"userLogin",                      Run::AtOnce,          Trace::Plain,   Made::Both,    Values::Checked},
    {"userLogout",                     Run::EndsSession,     Trace::Plain,   Made::Both,    Values::Checked},
    {"checkUpdateAgent",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"changePassword",                 Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"getUsersMDM",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getDevicesMDM",                  Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"findDevicesMDM",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"findUsersMDM",                   Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getDeviceInfoMDM",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getUserObjects",                 Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"getAntiTheftRecoveryCode",       Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"getCommandsLibrary",             Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getDeviceCommands",              Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"postCommandMDM",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"recallCommandMDM",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deleteCommandMDM",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deleteDevice",                   Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getDeviceJournalRecords",        Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getDeviceJournalRecordPhoto",    Run::AtOnce,          Trace::Binary,  Made::Console, Values::Checked},
    {"createEnrollmentPackageMDM",     Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"generateQRCode",                 Run::AtOnce,          Trace::Binary,  Made::Console, Values::Checked},
    {"deletePackage",                  Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPackageInfo",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPackageDataMDM",              Run::Serving,         Trace::Plain,   Made::Both,    Values::Checked},
    {"getPackageDataQRMDM",            Run::BeforeLogin,     Trace::Plain,   Made::Both,    Values::Checked},
    {"getAppManagementInfsIOSMDM",     Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getCertificatesIOSMDM",          Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getCommonSettingsIOSMDM",        Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getConfProfilesIOSMDM",          Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getConnectionSettingsIOSMDM",    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getProvProfilesIOSMDM",          Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deploymentHosts",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPanelPakages",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"createPublishedPackageName",     Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPublishedPackageList",        Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"autoDeleteTask",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deleteTask",                     Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPackageData",                 Run::Queued,          Trace::Binary,  Made::Both,    Values::Checked},
    {"getNotInstallingHosts",          Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getInstallingHosts",             Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getCountInstallingHosts",        Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPanelData",                   Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getHostInfo",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getHostAppInfo",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"removeHost",                     Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getInstallingHostInfo",          Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getEnumReports",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"executeReport",                  Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"getReportHTML",                  Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getReportIMG",                   Run::AtOnce,          Trace::Binary,  Made::Both,    Values::Checked},
    {"getDashboard",                   Run::AtOnce,          Trace::Binary,  Made::Both,    Values::Checked},
    {"createDashboard",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"exportXML",                      Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"exportHTML",                     Run::AtOnce,          Trace::Plain,   Made::Both,    Values::Checked},
    {"exportReport",                   Run::QueuedReloading, Trace::Binary,  Made::Both,    Values::Checked},
    {"getTaskReport",                  Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"updateTaskReport",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deleteTaskReport",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getTasks",                       Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getTaskStat",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getTaskHistory",                 Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"startTask",                      Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"stopTask",                       Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deleteTaskId",                   Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPolicies",                    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPolicyProfilesPriorities",    Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"enumPolicyProfiles",             Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPolicyProfile",               Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"renamePolicyProfile",            Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"deletePolicyProfile",            Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"putPolicyProfilePriorities",     Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"updatePolicyProfilePriorities",  Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"addPolicyProfile",               Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"getPolicyProfileSettings",       Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"deletePolicy",                   Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"addPolicy",                      Run::Queued,          Trace::Plain,   Made::Both,    Values::Checked},
    {"getPolicyData",                  Run::Queued,          Trace::Secret,  Made::Console, Values::Checked},
    {"setPolicyData",                  Run::Queued,          Trace::Plain,   Made::Console, Values::Unchecked},
    {"setPolicyStatus",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"exportPDF",                      Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"createReportPDF",                Run::Queued,          Trace::Plain,   Made::Console, Values::Checked},
    {"importPolicyFromPlistXML",       Run::AtOnce,          Trace::Plain,   Made::Console, Values::Checked},
    {"exportPolicyToPlistXML",         Run::Serving,         Trace::Plain,   Made::Both,    Values::Checked},
    {"createPDFReport",                Run::Queued,          Trace::Plain,   Made::Session, Values::Checked},
    {"downloadPDFReport",              Run::Serving,         Trace::Plain,   Made::Session, Values::Checked},
    {"dropPublishedPackage",           Run::Queued,          Trace::Plain,   Made::Session, Values::Checked},
    {"getPublishedPackage",            Run::Serving,         Trace::Plain,   Made::Session, Values::Checked},
    {"getUserName",                    Run::AtOnce,          Trace::Plain,   Made::Session, Values::Checked},
    {"kerberosLogin",                  Run::NotRequestable,  Trace::Plain,   Made::Session, Values::Checked},
    {"publishPackage",                 Run::Queued,          Trace::Plain,   Made::Session, Values::Checked},
    {"servePDF",                       Run::Queued,          Trace::Plain,   Made::Session, Values::Checked},
};
// clang-format on

const ActionRow kUnknown = {"", Run::Queued, Trace::Plain, Made::Console, Values::Checked};

}  // namespace

// Returns the rows in the order of the table, as a reference to one vector that lives until the
// program ends. Callers may therefore keep references or pointers to single rows, and findAction
// relies on this for its index. Returning the vector by value would leave every pointer in that
// index dangling. The rows are const, so no caller can change how an action is run for the others.
// The stand-by row for unknown names is not among them, so a walk over the result meets only real
// actions.
const std::vector<ActionRow>& actionRows() {
    // Built on the first call; the language guarantees that threads arriving at the same time wait
    // until it is finished, so no lock is needed. The bounds are taken from the array itself, so a
    // row added to or removed from the table needs no count changed here.
    static const std::vector<ActionRow> rows(std::begin(kRows), std::end(kRows));
    return rows;
}

// Looks one action up by its exact name; case matters, so "getTasks" is found while "GetTasks" is
// not. The result is a reference to a row that outlives the call, with no null case to test for.
// For "setPolicyData" it is the one row that has Values::Unchecked. For an unlisted name, the
// empty one included, it is kUnknown: queued, traced as plain, made by the console side, values
// checked. A caller that must tell the two cases apart can look at the row's name, which is empty
// in kUnknown and in no row of the table.
const ActionRow& findAction(const std::string& name) {
    // The index is built once, by a lambda called on the spot, so that it can be filled in a loop
    // and still be const. Later calls only read it, which is why concurrent lookups need no lock.
    // Its keys are views and its values pointers, so it owns neither names nor rows. That holds
    // because the vector of actionRows is completed while this index is being built, and so is
    // destroyed after it at program end.
    static const std::unordered_map<std::string_view, const ActionRow*> byName = [] {
        std::unordered_map<std::string_view, const ActionRow*> rows;
        // The loop variable has to be a reference into the static vector: with a copy, each stored
        // pointer would refer to an object gone at the end of its turn. emplace keeps the entry
        // that is already there, so if a name were listed twice the upper row would decide, while
        // actionRows would still show both. Names in the table must therefore be unique for the
        // two functions to agree.
        for (const ActionRow& row : actionRows()) rows.emplace(row.name, &row);
        return rows;
    }();
    // The string is turned into a view for the search, without copying its characters. That view
    // is needed only during this call and is not kept, so the caller's string may go away
    // afterwards.
    const auto found = byName.find(name);
    // Both branches name objects of static lifetime, so the returned reference stays valid. The
    // fallback is an ordinary queued action with its values checked, so code that goes by the row
    // alone handles an unknown name as it does a row like "getHosts", which has the same four
    // settings. An action left out of the table is thus not refused here. One that needs other
    // settings, as "userLogout" does with Run::EndsSession, gets them only through a row of its
    // own.
    return found == byName.end() ? kUnknown : *found->second;
}

}  // namespace cgictl
