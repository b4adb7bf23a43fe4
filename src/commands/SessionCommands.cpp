/*
 * Fills the command table with factories, one row for each group of action names that leads to the
 * same command class. A factory runs once the table is in use, not while it is filled: it receives
 * the context, the request, an id, a name and an output stream, and returns a newly made command
 * as a CommandInThread. Templates cover the constructor shapes that several commands share, and
 * lambdas written in the row cover the others. Commands follow one of two forms: they take the id
 * and the name, or they take the address of the stream and the factory drops the id and the name.
 */
#include "commands/SessionCommands.h"

#include "commands/CommandAddPolicy.h"
#include "commands/CommandChangePassword.h"
#include "commands/CommandCreateEnrollmentPackageMDM.h"
#include "commands/CommandDefaultActions.h"
#include "commands/CommandGetBrivaneVersion.h"
#include "commands/CommandGetProductVersion.h"
#include "commands/CommandGetUserName.h"
#include "commands/CommandKerberosLogin.h"
#include "commands/CommandLogin.h"
#include "commands/CommandLogout.h"
#include "commands/CommandOfServingMDM.h"
#include "commands/CommandOfServingPDFReport.h"
#include "commands/CommandOfServingXMLPlist.h"
#include "commands/CommandPDFReports.h"
#include "commands/CommandPackageRequests.h"
#include "frame/Error.h"

#include <boost/make_shared.hpp>

namespace cgictl {

namespace {

// The factory of a command class without fields of its own.
template <class Command>
CommandFactory plainCommand() {
    // A class fits this factory when its constructor takes exactly these six arguments in this
    // order. The stream is left unnamed because such a command is given none.
    return [](const CommandContext& context, const CGI& request, int id, const std::string& name, std::ostream&) {
        return boost::shared_ptr<CommandInThread>(
            boost::make_shared<Command>(context.options, context.storage, context.storageLock, request, id, name));
    };
}

// The factory of a serving command that reads its file through a client of the pool: it writes into `out`.
template <class Command>
CommandFactory pooledServingCommand() {
    // The command gets the address of the caller's stream, not a stream of its own, so the stream
    // must live for as long as the command writes to it.
    return [](const CommandContext& context, const CGI& request, int, const std::string&, std::ostream& out) {
        return boost::shared_ptr<CommandInThread>(boost::make_shared<Command>(
            context.clientPool, context.options, context.storage, context.storageLock, request, &out));
    };
}

// The package manager of a package command; a pipeline built without one answers the internal error.
const boost::shared_ptr<PackageManager>& packageManagerOf(const CommandContext& context) {
    // Tested when a command is made, not when the table is filled, so a pipeline without a package
    // manager can still register all rows and run the other actions.
    if (!context.packageManager) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError() << Error::errinfo_message("No package manager."));
    }
    // This refers to the context's own pointer, so it is valid only while the context lives; the
    // factories use it within a single expression.
    return context.packageManager;
}

// The factory of a package command made with the package manager only.
template <class Command>
CommandFactory packageCommand() {
    // The manager is checked while the arguments are being evaluated, so a missing one raises
    // before the constructor of the command starts.
    return [](const CommandContext& context, const CGI& request, int id, const std::string& name, std::ostream&) {
        return boost::shared_ptr<CommandInThread>(boost::make_shared<Command>(
            packageManagerOf(context), context.options, context.storage, context.storageLock, request, id, name));
    };
}

}  // namespace

// The factories capture nothing: pool, options, storage and lock reach them through the context of
// each call, so the table holds no reference to anything that lives only during this call.
void addSessionCommands(CommandTable& table) {
    // The timer service is dereferenced here, so the context must carry one before a login is
    // made. The session folders go on as a plain pointer, for which makeSessionFolders accepts
    // null.
    table.addRow({"userLogin"},
                 [](const CommandContext& context, const CGI& request, int id, const std::string& name, std::ostream&) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandLogin>(
                         context.clientPool, context.options, context.storage, context.storageLock, request,
                         *context.timerService, id, name, context.sessionFolders));
                 });
    // Takes the same arguments in the same order as the password login, so a new dependency of the
    // shared login steps has to be added to both rows.
    table.addRow({"kerberosLogin"},
                 [](const CommandContext& context, const CGI& request, int id, const std::string& name, std::ostream&) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandKerberosLogin>(
                         context.clientPool, context.options, context.storage, context.storageLock, request,
                         *context.timerService, id, name, context.sessionFolders));
                 });
    table.addRow({"userLogout"}, plainCommand<CommandLogout>());
    table.addRow({"getProductVersion"}, plainCommand<CommandGetProductVersion>());
    table.addRow({"GetBrivaneVersion"}, plainCommand<CommandGetBrivaneVersion>());
    table.addRow({"getUserName"}, plainCommand<CommandGetUserName>());
    table.addRow({"addPolicy"}, plainCommand<CommandAddPolicy>());
    table.addRow({"changePassword"}, plainCommand<CommandChangePassword>());
    table.addRow({"createEnrollmentPackageMDM"}, plainCommand<CommandCreateEnrollmentPackageMDM>());
    table.addRow({"getPackageDataMDM"}, pooledServingCommand<CommandOfServingGetPackageDataMDM>());
    table.addRow({"getPackageDataQRMDM"}, pooledServingCommand<CommandOfServingGetPackageDataQRMDM>());
    // The manager is handed over as it stands, without packageManagerOf, so a null one reaches the
    // constructor instead of raising here.
    table.addRow({"exportPolicyToPlistXML"},
                 [](const CommandContext& context, const CGI& request, int, const std::string&, std::ostream& out) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandOfServingXMLPlist>(
                         context.packageManager, context.options, context.storage, context.storageLock, request, &out));
                 });
    // Needs both a pooled client and the package manager, a shape that neither template offers.
    table.addRow({"publishPackage"},
                 [](const CommandContext& context, const CGI& request, int id, const std::string& name, std::ostream&) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandPublishPackage>(
                         context.clientPool, packageManagerOf(context), context.options, context.storage,
                         context.storageLock, request, id, name));
                 });
    table.addRow({"getPublishedPackageList"}, packageCommand<CommandGetPublishedPackageList>());
    table.addRow({"dropPublishedPackage"}, packageCommand<CommandDropPublishedPackage>());
    // Unlike the other package requests this one writes into the stream, so packageCommand does
    // not fit; the check for a missing manager is the same.
    table.addRow({"getPublishedPackage"}, [](const CommandContext& context, const CGI& request, int, const std::string&,
                                             std::ostream& out) {
        return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandOfServingGetPublishedPackage>(
            packageManagerOf(context), context.options, context.storage, context.storageLock, request, &out));
    });
    // Whichever of the six names is asked for, the same class is made; only the arguments, such as
    // the request, tell the actions apart.
    table.addRow({"getPackageData", "getReportIMG", "exportXML", "exportHTML", "getDashboard", "executeReport"},
                 plainCommand<CommandGetSomePDFs>());
    table.addRow({"exportReport"}, plainCommand<CommandExportMyReport>());
    table.addRow({"createPDFReport"}, plainCommand<CommandCreatePDFReport>());
    // Takes neither the client pool nor the package manager, only the stream on top of the session
    // arguments.
    table.addRow({"downloadPDFReport"},
                 [](const CommandContext& context, const CGI& request, int, const std::string&, std::ostream& out) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandDownloadPDFReport>(
                         context.options, context.storage, context.storageLock, request, &out));
                 });
    // Here the manager comes last, after the stream, and is passed unchecked; keep that order when
    // copying from another row.
    table.addRow({"servePDF"},
                 [](const CommandContext& context, const CGI& request, int, const std::string&, std::ostream& out) {
                     return boost::shared_ptr<CommandInThread>(boost::make_shared<CommandOfServingPDFReport>(
                         context.options, context.storage, context.storageLock, request, &out, context.packageManager));
                 });
    // The table itself refuses no action: a name without a row still yields a command, so an
    // unknown action can only be turned down later.
    table.setDefault(plainCommand<CommandDefaultActions>());
}

}  // namespace cgictl
