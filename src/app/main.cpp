// The process entry: builds every long-lived object in order, serves in the console
// (Standalone=1) or as the service, and tears everything down in reverse order.

#include <sys/stat.h>

#include <exception>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include "app/ServiceControl.h"
#include "appfolder/ApplicationFolderOwner.h"
#include "appfolder/DataFolders.h"
#include "appfolder/StaleStorageRemoval.h"
#include "commands/SessionCommands.h"
#include "console/BVClient.h"
#include "fastcgi_transport/ConnectionManager.h"
#include "frame/CommandStringOptionsInitializer.h"
#include "frame/Error.h"
#include "frame/HeapPolicy.h"
#include "frame/LocalTime.h"
#include "frame/OptionsCheck.h"
#include "frame/OptionsConverter.h"
#include "frame/ProductVersion.h"
#include "frame/RegistryOptionsInitializer.h"
#include "frame/options.h"
#include "orvoaut/server/Registration.h"
#include "packages/PackageManager.h"
#include "pipeline/SecurityContextManager.h"
#include "pipeline/SessionManager.h"
#include "platform/com/ClassRegistry.h"
#include "platform/eventlog/EventLog.h"
#include "trace/InitTrace.h"
#include "trace/Log.h"

namespace {

const wchar_t* const kRegistryKey = L"SOFTWARE\\CorvaneLab\\Components\\34\\Quillon\\1.0.0.0";

// Last-resort report of a start-up failure: syslog and standard error.
void reportStartupError(const std::string& text) {
    platform::eventlog::reportEvent(platform::eventlog::EventType::Error, text);
}

// The connection manager's errors carry their text as an attribute only; report that
// text rather than the uninformative standard what().
std::string startupErrorText(const std::exception& e) {
    if (const auto* boostError = dynamic_cast<const boost::exception*>(&e)) {
        if (const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(*boostError)) {
            return *message;
        }
    }
    return e.what();
}

// What the request pipeline is built with: console clients over the embedded administration
// server, the package manager, the session commands, the Negotiate front and the owner's session folders.
cgictl::PipelineServices pipelineServices(const cgictl::ApplicationFolderOwner& owner) {
    cgictl::PipelineServices services;
    services.makeClient = [] { return boost::make_shared<BVClient>(); };
    services.makePackageManager = [](unsigned publishingThreads) {
        return boost::make_shared<cgictl::PackageManager>(publishingThreads);
    };
    services.makeSecurityContextManager = [](boost::shared_ptr<cgictl::ICommandCreator> creator,
                                             const cgictl::ISessionOptions* options, cgictl::SessionStorage* storage,
                                             cgictl::SessionStorageLock* storageLock) {
        return cgictl::makeKerberosSecurityContextManager(std::move(creator), options, storage, storageLock);
    };
    cgictl::addSessionCommands(services.commands);
    services.sessionFolders = &owner;
    return services;
}

void serve(int argc, char** argv) {
    orvoaut::registerClasses();
    cgictl::Options options;
    cgictl::RegistryOptionsInitializer registry(kRegistryKey);
    cgictl::CommandStringOptionsInitializer commandLine(argc, argv);
    registry.initialize(options);
    for (const std::string& warning : registry.unknownNames()) {
        platform::eventlog::reportEvent(platform::eventlog::EventType::Warning, warning);
    }
    commandLine.initialize(options);
    cgictl::checkOptionValues(options);
    // Every later reader gets the folders as the rules passed them, whatever links and ".." they held as typed.
    const cgictl::DataFolders folders = cgictl::settleDataFolders(options);
    std::string registryDump;
    registry.getLog(registryDump);

    // Nothing is made, removed or told to the front before this: a setting the process cannot run with has ended
    // the start above, and a second start beside a running one ends here.
    const cgictl::ApplicationFolderOwner owner(folders);
    cctrace::initTrace(options.getTraceFileName(), options.getTraceLevel());
    const cgictl::StaleStorageRemoval leftovers(owner.staleStorage());
    QLOG_TEXT(cctrace::Level::Info) << "Quillon " << cgictl::kProductVersion;
    QLOG_DEBUG << "Registry options initialization dump:";
    QLOG_DEBUG << registryDump;
    QLOG_DEBUG << "Registry options initialization dump finished.";

    cgictl::RegistryOptionsConverter converter;
    options.accept(converter);

    cgictl::SessionManager sessionManager(&options, &options, pipelineServices(owner));
    cgictl::ConnectionManager connectionManager(&options, &sessionManager);
    // Through the folder locked, whatever its path names by then; the front still reads it by its path.
    connectionManager.setCertificateFile({owner.applicationFolderFd(), cgictl::kCertificateFileName,
                                          cgictl::kCertificateTemporaryFileName,
                                          (owner.applicationFolder() / cgictl::kCertificateFileName).string()});
    connectionManager.setFrontAdminSocket(options.getFrontAdminSocket());
    cgictl::ServiceControl serviceControl(&connectionManager);

    if (options.getBool("Standalone")) {
        cgictl::runInConsole();
    } else {
        cgictl::runAsService();
    }
}

}  // namespace

// The main thread's membership of the multithreaded apartment, from before the first object
// to after the last one: the client pool's free console clients are destroyed on this thread
// with the session manager (the stop ends the sessions' records, which hand their clients back
// to the pool, on a thread of its own).
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

int main(int argc, char** argv) {
    // Whatever the process makes (session folders, trace, files of an answer) is its user's alone.
    ::umask(0077);
    // Before any thread exists: only the main thread takes the stop signals, and the environment
    // changes while nothing else reads it.
    cgictl::blockStopSignals();
    readLocalZoneOnce();
    applyHeapPolicy();
    const ComApartment apartment;
    // Authentication level packet (4), impersonation level delegate (4).
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 4, 4, nullptr, 0, nullptr);
    try {
        serve(argc, argv);
    } catch (const std::exception& e) {
        reportStartupError(startupErrorText(e));
        return 1;
    } catch (...) {
        reportStartupError("unknown error");
        return 1;
    }
    QLOG_DEBUG << "quillon ended";
    return 0;
}
