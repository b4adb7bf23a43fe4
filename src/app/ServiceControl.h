#pragma once
// The service glue on Linux. The process runs as the systemd service "Quillon"
// (quillon.service, Type=simple): SIGTERM stands for the stop control and SIGINT for the
// shutdown control; both end the service in order. With Standalone set it runs in the
// console and the same two signals end it the same way.

#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "fastcgi_transport/IConnectionManager.h"

namespace cgictl {

// The connection manager the service drives; set by ServiceControl's constructor.
extern IConnectionManager* serviceConnectionManager;

// Control codes, as the signals deliver them.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

class ServiceControl : boost::noncopyable {
public:
    // Registers the connection manager in serviceConnectionManager; not owned.
    explicit ServiceControl(IConnectionManager* connectionManager);
    virtual ~ServiceControl() = default;
};

// Holds SIGTERM and SIGINT back from every thread so the main thread alone receives them
// as controls. Call before any other thread starts.
void blockStopSignals();

// Service mode: when the service manager started the process (INVOCATION_ID is set),
// starts the connection manager, waits for a stop or shutdown control and stops it;
// otherwise returns at once. Start-up errors of the connection manager pass through.
void runAsService();

// Console mode: the same run, without asking who started the process; it also ends once no
// handler thread is left, so with TotalChilds 0 it returns as soon as the start-up is done.
void runInConsole();

// Handles one control code; stop and shutdown end the wait of the run. Main thread only.
void serviceControlHandler(uint32_t code);

}  // namespace cgictl
