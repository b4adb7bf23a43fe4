#pragma once
// The option store: every setting of the process as text, filled from the compiled-in defaults, the
// settings file and the command line, then read through the interfaces of OptionInterfaces.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/OptionInterfaces.h"

namespace cgictl {

class RegistryOptionsConverter;

// How an option's getter reads its text: as it stands, or through one of BasicOptions' typed reads.
enum class OptionKind { Text, Flag, Int32, Unsigned32, Unsigned64 };

struct OptionRow {
    const char* name;
    OptionKind kind;
};

// Every option of the process, each once: those with a default and those only the settings file or the
// command line sets (ServerAddr, ServerPort, SSPUserData). An entry under any other name is kept but never read.
const std::vector<OptionRow>& optionTable();
// Whether optionTable() has a row of that name (case matters: "tracelevel" is none).
bool isOptionName(const std::string& name);

// Option name (case matters) to its text.
class MutableBasicOptions {
public:
    using Map = std::map<std::string, std::wstring>;

    // Stores value under name, replacing an earlier value.
    void set(const std::string& name, const std::wstring& value);
    // Removes the entry; reading it afterwards raises "<name> - option is not set".
    void erase(const std::string& name);

protected:
    MutableBasicOptions() = default;
    ~MutableBasicOptions() = default;

    Map optionMap;
};

// Typed reads of the store. Every read first raises std::runtime_error "options must be initialized
// before use" when the store is empty and "<name> - option is not set" when the name has no entry; a
// text that does not convert exactly (no blanks, nothing left over, within 32 bits) raises
// boost::bad_lexical_cast. Nothing is cached. Not synchronised: write only before readers start.
class BasicOptions : public MutableBasicOptions {
public:
    BasicOptions(const BasicOptions&) = delete;
    BasicOptions& operator=(const BasicOptions&) = delete;

    // Double dispatch to the converter's operation for the dynamic type.
    virtual void accept(RegistryOptionsConverter& converter);
    virtual ~BasicOptions();
    // All entries in name order.
    virtual Map::const_iterator begin() const;
    virtual Map::const_iterator end() const;

    std::wstring getString(const std::string& name) const;
    bool getBool(const std::string& name) const;  // "1" or "0" only
    int32_t getInt(const std::string& name) const;
    uint32_t getUnsigned(const std::string& name) const;    // a leading minus sign is refused
    uint64_t getUnsigned64(const std::string& name) const;  // the same, 64 bits wide
    int32_t getLong(const std::string& name) const;         // 32 bits, as getInt

protected:
    BasicOptions() = default;

private:
    const std::wstring& lookUp(const std::string& name) const;
};

// The options of the process, owned by main for its whole life.
class Options : public BasicOptions,
                public IConnectionOptions,
                public ISessionOptions,
                public ILogOptions,
                public ISSPOptions {
public:
    // Stores the defaults; the application folder is $QUILLON_DATA_ROOT (default /var/lib) +
    // "/CorvaneLab/Quillon", with the published-package folder in it. Makes no folder: the process that owns
    // the application folder does (ApplicationFolderOwner.h), once it has checked the folders (DataFolders.h).
    // Raises std::runtime_error "can't get path to application data folder" when QUILLON_DATA_ROOT
    // is not an absolute path.
    Options();

    void accept(RegistryOptionsConverter& converter) override;

    std::string getListen() const override;
    int32_t getStdinMaxReadSize() const override;
    int32_t getListenQueueBacklog() const override;
    int32_t getTotalChilds() const override;
    int32_t getTransferStallTimeout() const override;

    uint32_t getMinFreeObjects() const override;
    uint32_t getMaxFreeObjects() const override;
    std::wstring getInstallPath() const override;
    uint32_t getMaxCommandsInQueue() const override;
    uint32_t getMaxThreadsInPool() const override;
    uint32_t getMaxPublishingThreads() const override;
    // The stored SessionFolder as it was set; without one, the current ApplicationFolder + "/SidStorage",
    // computed at each read so that another ApplicationFolder moves the session storage with it. Whether the
    // value may be used is checkedDataFolders' to say (DataFolders.h).
    std::wstring getSessionFolder() const override;
    std::wstring getApplicationFolder() const override;
    std::wstring getPublishedPackageFolder() const override;
    int32_t getSessionTimeout() const override;
    int32_t getHeldResultTimeout() const override;
    uint32_t getMaxCommandsPerSession() const override;
    uint32_t getTransferThreadsShare() const override;
    uint64_t getMaxHeldResultBytes() const override;
    uint64_t getMaxHeldResultsBytes() const override;
    int32_t getPlaceholderTimeout() const override;
    uint32_t getMaxPlaceholders() const override;
    std::string getServerAddr() const override;
    std::string getServerPort() const override;
    bool getUseNegotiateAuth() const override;
    std::wstring getSSPUserDownloader() const override;
    std::wstring getSSPUserData() const override;
    std::wstring getSSPHostDownloader() const override;
    bool getThroughGw() const override;

    std::wstring getTraceFileName() const override;
    int32_t getTraceLevel() const override;

    // The web server's master socket that is told of each start's certificate (UTF-8); empty: none. Read
    // by main, not by a subsystem.
    std::string getFrontAdminSocket() const;

private:
    // The current ApplicationFolder followed by "/" and `name`.
    std::wstring inApplicationFolder(const std::wstring& name) const;
};

}  // namespace cgictl
