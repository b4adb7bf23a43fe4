#include "app/ServiceControl.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "trace/Log.h"

namespace cgictl {

IConnectionManager* serviceConnectionManager = nullptr;

namespace {

// Cleared by a stop or shutdown control; never set back, so a control that arrives while
// the connection manager is still starting ends the run as soon as it has started.
std::atomic<bool> serviceRunning{true};

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Turns the signals into controls, testing the running flag once a second. In the console the
// run also ends once no handler thread is left (at once when none was started), as a console run
// that waits for its threads does; the service runs until it is stopped.
void waitForStop(bool untilHandlersEnd) {
    const sigset_t set = stopSignals();
    while (serviceRunning.load() && (!untilHandlersEnd || serviceConnectionManager->hasHandlerThreads())) {
        const timespec second{1, 0};
        const int signal = sigtimedwait(&set, nullptr, &second);
        if (signal == SIGTERM) {
            serviceControlHandler(kServiceControlStop);
        } else if (signal == SIGINT) {
            serviceControlHandler(kServiceControlShutdown);
        }
    }
}

void serve(bool untilHandlersEnd) {
    serviceConnectionManager->run();
    waitForStop(untilHandlersEnd);
    if (serviceRunning.load()) {
        QLOG_DEBUG << "No handler thread runs: the console run ends.";
    }
    QLOG_DEBUG << "Stopping connection manager...";
    serviceConnectionManager->stop();
    QLOG_DEBUG << "Done. Stopping service...";
    QLOG_DEBUG << "Done.";
}

}  // namespace

ServiceControl::ServiceControl(IConnectionManager* connectionManager) {
    serviceConnectionManager = connectionManager;
    QLOG_DEBUG << "service initialized";
}

void blockStopSignals() {
    // A shell starting the program in the background may have set them to be ignored,
    // which would discard them before they can be waited for.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void runAsService() {
    QLOG_DEBUG << "service started";
    if (std::getenv("INVOCATION_ID") == nullptr) {
        std::fputs(
            "quillon: not started by the service manager; "
            "--Standalone=1 serves in the console\n",
            stderr);
        return;
    }
    serve(false);
}

void runInConsole() { serve(true); }

void serviceControlHandler(uint32_t code) {
    QLOG_DEBUG << "Service control handler have been triggered.";
    switch (code) {
        case kServiceControlStop:
        case kServiceControlShutdown:
            QLOG_DEBUG << "SERVICE_CONTROL_STOP | SERVICE_CONTROL_SHUTDOWN";
            serviceRunning.store(false);
            break;
        case kServiceControlInterrogate:
            QLOG_DEBUG << "SERVICE_CONTROL_INTERROGATE";
            break;
        default:
            QLOG_DEBUG << "Received code: <" << code << ">";
            break;
    }
}

}  // namespace cgictl
