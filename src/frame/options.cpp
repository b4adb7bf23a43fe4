/*
 * Keeps settings as wide text in one map and converts them at read time, so a set() shows in the
 * next getter call. The Options constructor fills the map with defaults, and later set() calls
 * replace them entry by entry. A getter passes its option's name to a typed read; lookUp finds the
 * text or raises, and the conversion can raise in turn, so a malformed setting shows up when it is
 * read, not when it is stored. Session folder and trace file name are worked out from the current
 * application folder when no value is given.
 */
#include "frame/options.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "frame/OptionsConverter.h"
#include "frame/TextConversion.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// The common application-data folder.
fs::path dataRoot() {
    // Only an unset variable falls back to /var/lib. One that is set but empty gives an empty
    // path, which is not absolute and raises below.
    const char* root = std::getenv("QUILLON_DATA_ROOT");
    const fs::path path = root != nullptr ? fs::path(root) : fs::path("/var/lib");
    if (!path.is_absolute()) {
        throw std::runtime_error("can't get path to application data folder");
    }
    // Works on the text alone, so the folder need not exist and links are not followed:
    // "/data/../srv" becomes "/srv".
    return path.lexically_normal();
}

template <class T>
T convertText(const std::wstring& text) {
    return boost::lexical_cast<T>(text);
}

// A leading "-" raises as any text that is no number: the conversion library would wrap "-1" round to the
// type's largest value.
template <class T>
T convertUnsigned(const std::wstring& text) {
    // front() needs a character, hence the empty test first; an empty text goes on to
    // lexical_cast, which refuses it.
    if (!text.empty() && text.front() == L'-') {
        throw boost::bad_lexical_cast(typeid(std::wstring), typeid(T));
    }
    return convertText<T>(text);
}

}  // namespace

// The name is not checked here, nor is the text tried against the option's kind; isOptionName and
// optionTable() exist for such checks.
void MutableBasicOptions::set(const std::string& name, const std::wstring& value) { optionMap[name] = value; }

void MutableBasicOptions::erase(const std::string& name) { optionMap.erase(name); }

// Here *this is a BasicOptions, so the converter's operation for that type is chosen, even though
// the call is virtual.
void BasicOptions::accept(RegistryOptionsConverter& converter) { converter.convert(*this); }

BasicOptions::~BasicOptions() = default;

MutableBasicOptions::Map::const_iterator BasicOptions::begin() const { return optionMap.begin(); }

MutableBasicOptions::Map::const_iterator BasicOptions::end() const { return optionMap.end(); }

// The reference points into the map: it holds until that entry is erased or overwritten, while
// changes to other entries leave it valid. getString hands out a copy; the numeric reads convert
// before returning.
const std::wstring& BasicOptions::lookUp(const std::string& name) const {
    // Tested first, so that a store nobody filled is reported as such and not as one missing
    // option.
    if (optionMap.empty()) {
        throw std::runtime_error("options must be initialized before use");
    }
    const auto entry = optionMap.find(name);
    if (entry == optionMap.end()) {
        throw std::runtime_error(name + " - option is not set");
    }
    return entry->second;
}

std::wstring BasicOptions::getString(const std::string& name) const { return lookUp(name); }

bool BasicOptions::getBool(const std::string& name) const { return convertText<bool>(lookUp(name)); }

int32_t BasicOptions::getInt(const std::string& name) const { return convertText<int32_t>(lookUp(name)); }

uint32_t BasicOptions::getUnsigned(const std::string& name) const { return convertUnsigned<uint32_t>(lookUp(name)); }

uint64_t BasicOptions::getUnsigned64(const std::string& name) const { return convertUnsigned<uint64_t>(lookUp(name)); }

int32_t BasicOptions::getLong(const std::string& name) const { return getInt(name); }

// Built on the first call and shared afterwards; the language makes that first call thread-safe. A
// row's kind has to match the typed read its getter uses: MaxHeldResultBytes is Unsigned64 because
// its getter calls getUnsigned64. An option added to the class needs a row here too, or
// isOptionName denies it.
const std::vector<OptionRow>& optionTable() {
    static const std::vector<OptionRow> table{
        {"Standalone", OptionKind::Flag},
        {"TraceLevel", OptionKind::Int32},
        {"TraceFileName", OptionKind::Text},
        {"ApplicationFolder", OptionKind::Text},
        {"SessionFolder", OptionKind::Text},
        {"PublishedPackageFolder", OptionKind::Text},
        {"Listen", OptionKind::Text},
        {"ListenQueueBacklog", OptionKind::Int32},
        {"StdinMaxReadSize", OptionKind::Int32},
        {"TotalChilds", OptionKind::Int32},
        {"TransferStallTimeout", OptionKind::Int32},
        {"TransferThreadsShare", OptionKind::Unsigned32},
        {"FrontAdminSocket", OptionKind::Text},
        {"MinFreeObjects", OptionKind::Unsigned32},
        {"MaxFreeObjects", OptionKind::Unsigned32},
        {"InstallPath", OptionKind::Text},
        {"MaxCommandsInQueue", OptionKind::Unsigned32},
        {"MaxThreadsInPool", OptionKind::Unsigned32},
        {"MaxPublishingThreads", OptionKind::Unsigned32},
        {"SessionTimeout", OptionKind::Int32},
        {"HeldResultTimeout", OptionKind::Int32},
        {"MaxCommandsPerSession", OptionKind::Unsigned32},
        {"MaxHeldResultBytes", OptionKind::Unsigned64},
        {"MaxHeldResultsBytes", OptionKind::Unsigned64},
        {"PlaceholderTimeout", OptionKind::Int32},
        {"MaxPlaceholders", OptionKind::Unsigned32},
        {"ServerAddr", OptionKind::Text},
        {"ServerPort", OptionKind::Text},
        {"UseNegotiateAuth", OptionKind::Flag},
        {"ThroughGw", OptionKind::Flag},
        {"SSPUserDownloader", OptionKind::Text},
        {"SSPUserData", OptionKind::Text},
        {"SSPHostDownloader", OptionKind::Text},
    };
    return table;
}

// Comparing a std::string with row.name compares characters, not addresses.
bool isOptionName(const std::string& name) {
    const auto& table = optionTable();
    return std::any_of(table.begin(), table.end(), [&name](const OptionRow& row) { return name == row.name; });
}

// Defaults are text in the form the typed reads accept, so a flag is "0" or "1", not "false" or
// "true". An empty default, as for InstallPath, still counts as an entry and reads as empty text,
// whereas an option with no entry raises.
Options::Options() {
    set("Standalone", L"0");
    set("TraceLevel", L"1");
    set("TotalChilds", L"20");
    set("SessionTimeout", L"86400");
    set("HeldResultTimeout", L"300");
    set("MaxCommandsPerSession", L"10");
    set("TransferStallTimeout", L"60");
    set("TransferThreadsShare", L"50");
    set("MaxHeldResultBytes", L"67108864");
    set("MaxHeldResultsBytes", L"268435456");
    set("PlaceholderTimeout", L"60");
    set("MaxPlaceholders", L"10000");
    set("ListenQueueBacklog", L"200");
    set("StdinMaxReadSize", L"65535");
    set("MinFreeObjects", L"20");
    set("MaxFreeObjects", L"100");
    set("Listen", L"localhost:9000");
    set("InstallPath", L"");
    set("MaxCommandsInQueue", L"50");
    set("MaxThreadsInPool", L"8");
    set("UseNegotiateAuth", L"0");
    set("MaxPublishingThreads", L"8");
    set("SSPUserDownloader", L"default QUIL_OPTION_SSP_USER_DOWNLOADER");
    // SSPUserData has no built-in value: without a configured one the portal account is not configured.
    set("SSPHostDownloader", L"default QUIL_OPTION_SSP_HOST_DOWNLOADER");
    set("ThroughGw", L"0");
    set("FrontAdminSocket", L"");

    // With the variable unset this is /var/lib/CorvaneLab/Quillon. The published-package folder is
    // stored as finished text below, so setting another ApplicationFolder later does not move it.
    // When dataRoot() raises, the constructor fails and no Options object comes into being.
    const fs::path applicationFolder = dataRoot() / "CorvaneLab" / "Quillon";
    set("ApplicationFolder", toWide(applicationFolder.string()));
    set("TraceFileName", L"");
    // SessionFolder has no stored default: unless the settings name one, it follows the current ApplicationFolder.
    set("PublishedPackageFolder", toWide((applicationFolder / "PublishedPackage").string()));
}

// Same text as the base's, but here *this is an Options, which selects the converter's operation
// for Options. Without this override the base's choice would apply.
void Options::accept(RegistryOptionsConverter& converter) { converter.convert(*this); }

std::string Options::getListen() const { return toUtf8(getString("Listen")); }
int32_t Options::getStdinMaxReadSize() const { return getInt("StdinMaxReadSize"); }
int32_t Options::getListenQueueBacklog() const { return getInt("ListenQueueBacklog"); }
int32_t Options::getTotalChilds() const { return getInt("TotalChilds"); }

uint32_t Options::getMinFreeObjects() const { return getUnsigned("MinFreeObjects"); }
uint32_t Options::getMaxFreeObjects() const { return getUnsigned("MaxFreeObjects"); }
std::wstring Options::getInstallPath() const { return getString("InstallPath"); }
uint32_t Options::getMaxCommandsInQueue() const { return getUnsigned("MaxCommandsInQueue"); }
uint32_t Options::getMaxThreadsInPool() const { return getUnsigned("MaxThreadsInPool"); }
uint32_t Options::getMaxPublishingThreads() const { return getUnsigned("MaxPublishingThreads"); }

// The presence of an entry decides, not its content: a SessionFolder stored as empty text is
// returned empty, and erasing the entry brings back the derived folder.
std::wstring Options::getSessionFolder() const {
    if (optionMap.count("SessionFolder") != 0) {
        return getString("SessionFolder");
    }
    return inApplicationFolder(L"SidStorage");
}

std::wstring Options::getApplicationFolder() const { return getString("ApplicationFolder"); }
std::wstring Options::getPublishedPackageFolder() const { return getString("PublishedPackageFolder"); }
int32_t Options::getSessionTimeout() const { return getLong("SessionTimeout"); }

int32_t Options::getHeldResultTimeout() const { return getLong("HeldResultTimeout"); }
uint32_t Options::getMaxCommandsPerSession() const { return getUnsigned("MaxCommandsPerSession"); }
int32_t Options::getTransferStallTimeout() const { return getLong("TransferStallTimeout"); }
uint32_t Options::getTransferThreadsShare() const { return getUnsigned("TransferThreadsShare"); }
// Read in 64 bits, so that a limit above 4294967295 converts instead of raising.
uint64_t Options::getMaxHeldResultBytes() const { return getUnsigned64("MaxHeldResultBytes"); }
uint64_t Options::getMaxHeldResultsBytes() const { return getUnsigned64("MaxHeldResultsBytes"); }

int32_t Options::getPlaceholderTimeout() const { return getLong("PlaceholderTimeout"); }

uint32_t Options::getMaxPlaceholders() const { return getUnsigned("MaxPlaceholders"); }
// Has no default: until a set() supplies it, this raises "ServerAddr - option is not set".
// ServerPort and SSPUserData behave alike.
std::string Options::getServerAddr() const { return toUtf8(getString("ServerAddr")); }
std::string Options::getServerPort() const { return toUtf8(getString("ServerPort")); }
bool Options::getUseNegotiateAuth() const { return getBool("UseNegotiateAuth"); }
std::wstring Options::getSSPUserDownloader() const { return getString("SSPUserDownloader"); }
std::wstring Options::getSSPUserData() const { return getString("SSPUserData"); }
std::wstring Options::getSSPHostDownloader() const { return getString("SSPHostDownloader"); }
bool Options::getThroughGw() const { return getBool("ThroughGw"); }
std::string Options::getFrontAdminSocket() const { return toUtf8(getString("FrontAdminSocket")); }

// Adds the slash only when it is missing: "/srv/q" and "/srv/q/" both give "/srv/q/trace" for the
// name "trace". An empty folder gives "/trace"; testing for it first keeps back() off an empty
// string.
std::wstring Options::inApplicationFolder(const std::wstring& name) const {
    std::wstring folder = getApplicationFolder();
    if (folder.empty() || folder.back() != L'/') {
        folder += L'/';
    }
    return folder + name;
}

// Here empty text, the stored default, means "follow the application folder", giving
// /var/lib/CorvaneLab/Quillon/trace when nothing is configured. Unlike SessionFolder the entry
// must exist: once erased, the read raises.
std::wstring Options::getTraceFileName() const {
    const std::wstring stored = getString("TraceFileName");
    if (!stored.empty()) {
        return stored;
    }
    return inApplicationFolder(L"trace");
}

int32_t Options::getTraceLevel() const { return getInt("TraceLevel"); }

}  // namespace cgictl
