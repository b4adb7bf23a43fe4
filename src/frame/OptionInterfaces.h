#pragma once
// The narrow views through which the subsystems read the process options. Every getter converts the
// stored text at each call and raises what the store raises: std::runtime_error when the option has
// no value ("<Name> - option is not set"), boost::bad_lexical_cast when its text does not convert.
// Readers may call them from any thread once start-up has finished writing the options.

#include <cstdint>
#include <string>

namespace cgictl {

// What the FastCGI front end reads.
class IConnectionOptions {
public:
    virtual std::string getListen() const = 0;        // "host:port", UTF-8
    virtual int32_t getStdinMaxReadSize() const = 0;  // largest request body in bytes
    virtual int32_t getListenQueueBacklog() const = 0;
    virtual int32_t getTotalChilds() const = 0;  // number of handler threads
    // Seconds a write to the web server may take no byte before it fails and its request ends.
    virtual int32_t getTransferStallTimeout() const = 0;

protected:
    ~IConnectionOptions() = default;
};

// What the console client pool reads.
class IObjectPoolOptions {
public:
    virtual uint32_t getMinFreeObjects() const = 0;
    virtual uint32_t getMaxFreeObjects() const = 0;
    virtual std::wstring getInstallPath() const = 0;
    virtual uint32_t getMaxCommandsInQueue() const = 0;
    virtual uint32_t getMaxThreadsInPool() const = 0;
    virtual uint32_t getMaxPublishingThreads() const = 0;

protected:
    ~IObjectPoolOptions() = default;
};

// What the request pipeline and the session commands read.
class ISessionOptions : public IObjectPoolOptions {
public:
    // The folder of the per-session data folders; always lies inside the application folder.
    virtual std::wstring getSessionFolder() const = 0;
    virtual std::wstring getApplicationFolder() const = 0;
    virtual std::wstring getPublishedPackageFolder() const = 0;
    virtual int32_t getSessionTimeout() const = 0;  // seconds
    // Seconds a finished asynchronous result waits for its poll before it may give up its place.
    virtual int32_t getHeldResultTimeout() const = 0;
    // How many of the MaxCommandsInQueue places one session may hold at once; 0: no share of its own.
    virtual uint32_t getMaxCommandsPerSession() const = 0;
    // Seconds a Negotiate placeholder session lives, and how many may be stored at once.
    virtual int32_t getPlaceholderTimeout() const = 0;
    virtual uint32_t getMaxPlaceholders() const = 0;
    // Percent of the handler threads that file transfers may take together (at least one transfer).
    virtual uint32_t getTransferThreadsShare() const = 0;
    // Bytes one answer held in memory may take, and all such answers together.
    virtual uint64_t getMaxHeldResultBytes() const = 0;
    virtual uint64_t getMaxHeldResultsBytes() const = 0;
    virtual std::string getServerAddr() const = 0;  // UTF-8; no default
    virtual std::string getServerPort() const = 0;  // UTF-8; no default
    virtual bool getUseNegotiateAuth() const = 0;
    virtual std::wstring getSSPUserDownloader() const = 0;
    // The decrypted portal password. Raises "SSPUserData - option is not set" when no protected value
    // was configured or it could not be decrypted: the portal account is then not configured.
    virtual std::wstring getSSPUserData() const = 0;
    virtual std::wstring getSSPHostDownloader() const = 0;
    virtual bool getThroughGw() const = 0;

protected:
    ~ISessionOptions() = default;
};

// What the trace set-up reads.
class ILogOptions {
public:
    // The trace file prefix; the current application folder followed by "/trace" when none is set.
    virtual std::wstring getTraceFileName() const = 0;
    virtual int32_t getTraceLevel() const = 0;

protected:
    ~ILogOptions() = default;
};

// The self-service portal account (the same three values as ISessionOptions gives).
class ISSPOptions {
public:
    virtual std::wstring getSSPUserDownloader() const = 0;
    virtual std::wstring getSSPUserData() const = 0;
    virtual std::wstring getSSPHostDownloader() const = 0;

protected:
    ~ISSPOptions() = default;
};

}  // namespace cgictl
