/*
 * Serves two option interfaces from memory, so a test needs no configuration source. Options a
 * test may vary are public fields that their getters read at each call, so a change shows at the
 * next call; the rest are fixed inside the getters. The folder getters build on applicationFolder,
 * which PipelineParts points at its temporary folder.
 */
#pragma once
// Test double of the session options: plain fields with the compiled-in defaults.

#include "frame/OptionInterfaces.h"

#include <stdexcept>
#include <string>

namespace quillon_test {

class SessionOptions : public cgictl::ISessionOptions, public cgictl::IConnectionOptions {
public:
    // PipelineParts reads this pair once, while building its client pool, so set both before
    // constructing it.
    uint32_t minFreeObjects = 2;
    uint32_t maxFreeObjects = 4;
    uint32_t maxCommandsInQueue = 50;
    uint32_t maxThreadsInPool = 4;
    int32_t sessionTimeout = 86400;
    int32_t heldResultTimeout = 300;
    uint32_t maxCommandsPerSession = 10;
    int32_t placeholderTimeout = 60;
    uint32_t maxPlaceholders = 10000;
    uint32_t transferThreadsShare = 50;
    // 64 * 1024 * 1024; the next default is four times this, 256 * 1024 * 1024.
    uint64_t maxHeldResultBytes = 67108864;
    uint64_t maxHeldResultsBytes = 268435456;
    bool useNegotiateAuth = false;
    // While this is empty the derived paths begin at the root, for example "/SidStorage", so it
    // needs a value before any code uses those folders.
    std::wstring applicationFolder;
    // The session storage removed whole at exit; empty: the application folder's "SidStorage".
    std::wstring sessionFolder;

    uint32_t getMinFreeObjects() const override { return minFreeObjects; }
    uint32_t getMaxFreeObjects() const override { return maxFreeObjects; }
    std::wstring getInstallPath() const override { return L""; }
    uint32_t getMaxCommandsInQueue() const override { return maxCommandsInQueue; }
    uint32_t getMaxThreadsInPool() const override { return maxThreadsInPool; }
    uint32_t getMaxPublishingThreads() const override { return 1; }
    std::wstring getSessionFolder() const override {
        // With applicationFolder "/tmp/t" and no sessionFolder this gives "/tmp/t/SidStorage"; a
        // sessionFolder that is set comes back as it stands, without the application folder in
        // front.
        return sessionFolder.empty() ? applicationFolder + L"/SidStorage" : sessionFolder;
    }
    std::wstring getApplicationFolder() const override { return applicationFolder; }
    std::wstring getPublishedPackageFolder() const override { return applicationFolder + L"/PublishedPackage"; }
    int32_t getSessionTimeout() const override { return sessionTimeout; }
    int32_t getHeldResultTimeout() const override { return heldResultTimeout; }
    uint32_t getMaxCommandsPerSession() const override { return maxCommandsPerSession; }
    int32_t getPlaceholderTimeout() const override { return placeholderTimeout; }
    uint32_t getMaxPlaceholders() const override { return maxPlaceholders; }
    uint32_t getTransferThreadsShare() const override { return transferThreadsShare; }
    uint64_t getMaxHeldResultBytes() const override { return maxHeldResultBytes; }
    uint64_t getMaxHeldResultsBytes() const override { return maxHeldResultsBytes; }
    std::string getServerAddr() const override { return "127.0.0.1"; }
    std::string getServerPort() const override { return "13000"; }
    bool getUseNegotiateAuth() const override { return useNegotiateAuth; }
    std::wstring getSSPUserDownloader() const override { return L""; }
    // Throws at each call, where the neighbouring getters return an empty string, so a caller must
    // be ready for the exception.
    std::wstring getSSPUserData() const override { throw std::runtime_error("SSPUserData - option is not set"); }
    std::wstring getSSPHostDownloader() const override { return L""; }
    bool getThroughGw() const override { return false; }

    std::string getListen() const override { return "localhost:9000"; }
    int32_t getStdinMaxReadSize() const override { return 65535; }
    int32_t getListenQueueBacklog() const override { return 200; }
    int32_t getTotalChilds() const override { return 20; }
    int32_t getTransferStallTimeout() const override { return 60; }
};

}  // namespace quillon_test
