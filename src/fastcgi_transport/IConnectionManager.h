#pragma once

namespace cgictl {

// The FastCGI front end as the process entry and the service glue drive it.
class IConnectionManager {
public:
    virtual ~IConnectionManager() = default;

    // Initialises the transport, opens the listener and starts the handler threads;
    // returns once they are started. Throws Error::ConnectionManagerError on failure.
    virtual void run() = 0;
    // Ends every handler thread and waits for them. Safe to call from another thread
    // than run's, once run has returned.
    virtual void stop() = 0;
    // run, then waits until every handler thread has ended.
    virtual void runAndWait() = 0;
    // Whether a handler thread that run started is still running: false before run, after stop,
    // and at once after a run that started none. Thread-safe.
    virtual bool hasHandlerThreads() const = 0;
};

}  // namespace cgictl
