/*
 * Builds the in-memory World from JSON seed files and hands it out under one mutex. withWorld() is
 * the way in: it loads the world on first use, refreshes the answering flag when a stop file is
 * configured, then runs the caller's function. loadWorld() fills the main server first, then each
 * virtual server from its own seed file, then the mobile, work and policy data. The small readers
 * at the top check the shape of each value and throw std::runtime_error naming the place, so a
 * malformed seed stops the load.
 */
#include "orvoaut/server/ServerData.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/server/Instrumentation.h"
#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/PolicyData.h"
#include "orvoaut/server/SeedReading.h"
#include "orvoaut/server/TypedJson.h"
#include "orvoaut/server/WorkData.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {

Schema makeSchema(std::initializer_list<const wchar_t*> names) {
    Schema schema;
    for (const wchar_t* name : names) {
        // The slot is the count of names so far, so it must be taken before the name is appended:
        // the first name gets 0, the second 1, and names[slot] leads back to the name.
        schema.slots.emplace(name, schema.names.size());
        schema.names.emplace_back(name);
    }
    return schema;
}

Items itemsOf(const _variant_t& value, const std::string& where) {
    if (value.vt != VT_DISPATCH) throw std::runtime_error(where + " is not an object");
    // The smart pointer asks the object for the container interface and stays null if it has none,
    // which is how a JSON array is told from an object.
    IOrvoParamsPtr params(value);
    if (!params) throw std::runtime_error(where + " is not an object");
    IEnumVARIANTPtr names(params->Get_NewEnum());
    Items items;
    for (;;) {
        // A fresh variant each round, since Next() overwrites its output without releasing what
        // was there.
        _variant_t name;
        // Anything but S_OK ends the walk, so a failing enumerator looks the same as one that has
        // reached its end.
        if (names->Next(1, &name, nullptr) != S_OK) break;
        items.emplace_back(qcom::bstrText(name.bstrVal), params->GetItem(name));
    }
    return items;
}

std::vector<_variant_t> listOf(const _variant_t& value, const std::string& where) {
    std::vector<_variant_t> out;
    // member() gives VT_EMPTY for an absent name, so a list left out of a seed file reads as an
    // empty one. Any other value that is not a collection is an error.
    if (value.vt == VT_EMPTY) return out;
    IOrvoCollectionPtr list;
    if (value.vt == VT_DISPATCH) list = value;
    if (!list) throw std::runtime_error(where + " is not an array");
    const LONG n = list->GetCount();
    for (LONG i = 0; i < n; ++i) out.push_back(list->GetItem(i));
    return out;
}

// Searches in order and returns the first match. An absent name gives VT_EMPTY, not an error:
// listOf() accepts that, while itemsOf() and textOf() throw on it.
_variant_t member(const Items& items, const wchar_t* name) {
    for (const auto& [n, v] : items)
        if (n == name) return v;
    return _variant_t();
}

// Accepts whatever VariantChangeType can turn into a 32-bit integer, not only values stored as
// one.
LONG longOf(const _variant_t& value, const std::string& where) {
    _variant_t converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) throw std::runtime_error(where + " is not a number");
    return converted.lVal;
}

// Stricter than longOf(): a number is not converted to text but refused.
std::wstring textOf(const _variant_t& value, const std::string& where) {
    if (value.vt != VT_BSTR) throw std::runtime_error(where + " is not a text");
    return qcom::bstrText(value.bstrVal);
}

// Builds one record by looking up the slot of each seed attribute. The record has the schema's
// full length from the start, so attributes the seed omits stay VT_EMPTY and any schema slot can
// be indexed. An unknown name throws, so a misspelt attribute does not vanish silently.
RecordPtr recordOf(const _variant_t& value, const Schema& schema, int64_t nowSeconds, const std::string& where) {
    auto record = std::make_shared<Record>(schema.names.size());
    for (auto& [name, item] : itemsOf(value, where)) {
        // A match at position 0 means the name starts with the prefix, whose five characters are
        // then cut off: "$age:TQHST_WKS_CREATED" sets TQHST_WKS_CREATED.
        const bool aged = name.rfind(L"$age:", 0) == 0;
        const std::wstring attribute = aged ? name.substr(5) : name;
        const auto slot = schema.slotOf(attribute);
        if (!slot) throw std::runtime_error(where + ": unknown attribute " + qcom::toUtf8(attribute));
        // With nowSeconds 1000000 and an age of 3600, the date stored is that of second 996400. A
        // negative age gives a moment in the future.
        if (aged)
            (*record)[*slot] = _variant_t(oleDateOfEpoch(nowSeconds - longOf(item, where)), VT_DATE);
        else
            (*record)[*slot] = item;
    }
    return record;
}

// Where the sample data lies below an installation prefix (and below the build tree, which holds a copy).
constexpr const char* kInstalledDataDir = "share/quillon/orvoaut";

std::string dataDir() {
    const char* env = std::getenv("ORVOAUT_DATA_DIR");
    // An empty variable counts as unset. A set one is returned without checking that the folder
    // exists, so a wrong path shows up only when a seed file is opened.
    if (env && *env) return env;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Tries the program's own folder, then each parent: for /opt/demo/bin/tool it looks below
        // /opt/demo/bin, then /opt/demo, and so on up to the root. The nearest match wins.
        for (std::filesystem::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            const std::filesystem::path candidate = dir / kInstalledDataDir;
            if (std::filesystem::is_directory(candidate, error)) return candidate.string();
            // The parent of the root is the root itself, so without this break the loop would
            // never end.
            if (dir == dir.root_path()) break;
        }
    }
    // Last resort: a relative path, resolved against the current working directory.
    return kInstalledDataDir;
}

_variant_t loadSeed(const std::string& file) {
    const std::string path = dataDir() + "/" + file;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("stand-in seed file " + path + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    try {
        return loadTypedJson(text.str());
    } catch (const std::runtime_error& e) {
        // The parser knows only the text, so the path is added here to tell which seed file is
        // malformed.
        throw std::runtime_error(path + ": " + e.what());
    }
}

// A seed file that a data folder may leave out (no packages, no tasks): empty when it is missing.
static _variant_t optionalSeed(const std::string& file) {
    // Tests for existence only. A file that exists but cannot be read or parsed still fails in
    // loadSeed() and is not taken as missing.
    if (::access((dataDir() + "/" + file).c_str(), F_OK) != 0) return _variant_t();
    return loadSeed(file);
}

namespace {

// Fills the parts that the main server and virtual servers have in common. The "server" object is
// required, while absent groups, hosts or licenses leave those lists empty. The caller sets
// server.ref for a virtual server.
void loadServer(Server& server, const Items& seed, int64_t now, const std::string& file) {
    const Items props = itemsOf(member(seed, L"server"), file + " server");
    server.hostName = textOf(member(props, L"hostName"), file + " hostName");
    server.rootGroupId = longOf(member(props, L"rootGroupId"), file + " rootGroupId");
    server.unsortedParentId = longOf(member(props, L"unsortedParentId"), file + " unsortedParentId");
    for (const auto& g : listOf(member(seed, L"groups"), file + " groups")) {
        const Items items = itemsOf(g, file + " group");
        server.groups.push_back(Group{longOf(member(items, L"id"), file + " group id"),
                                      longOf(member(items, L"parentId"), file + " group parentId"),
                                      textOf(member(items, L"name"), file + " group name")});
    }
    for (const auto& h : listOf(member(seed, L"hosts"), file + " hosts"))
        server.hosts.push_back(recordOf(h, hostSchema(), now, file + " host"));
    for (const auto& l : listOf(member(seed, L"licenses"), file + " licenses"))
        server.licences.push_back(recordOf(l, licenceSchema(), now, file + " licence"));
}

// One password for all sample accounts. Unset or empty gives nullopt, which leaves the accounts
// without password logon.
std::optional<std::wstring> samplePassword() {
    const char* env = std::getenv("ORVOAUT_SAMPLE_PASSWORD");
    if (!env || !*env) return std::nullopt;
    return qcom::fromUtf8(env);
}

std::unique_ptr<World> loadWorld() {
    auto world = std::make_unique<World>();
    // The clock is read once for the whole load, so equal "$age:" values give equal dates across
    // all servers.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(orvoaut::now().time_since_epoch()).count();
    const Items seed = itemsOf(loadSeed("main.json"), "main.json");
    loadServer(world->main, seed, now, "main.json");
    world->version = longOf(member(itemsOf(member(seed, L"server"), "main.json server"), L"version"), "version");
    const auto password = samplePassword();
    for (const auto& u : listOf(member(seed, L"users"), "main.json users")) {
        const Items items = itemsOf(u, "main.json user");
        world->users.push_back(
            User{longOf(member(items, L"id"), "user id"), textOf(member(items, L"login"), "user login"), password});
    }
    for (const auto& v : listOf(member(seed, L"vservers"), "main.json vservers")) {
        const Items items = itemsOf(v, "main.json vserver");
        VServer vs{longOf(member(items, L"TQVSRV_ID"), "TQVSRV_ID"), textOf(member(items, L"TQVSRV_DN"), "TQVSRV_DN"),
                   longOf(member(items, L"TQVSRV_GROUPS"), "TQVSRV_GROUPS"),
                   longOf(member(items, L"TQVSRV_UNASSIGNED"), "TQVSRV_UNASSIGNED")};
        const std::string file = qcom::toUtf8(textOf(member(items, L"seed"), "vserver seed"));
        // The name is appended to the data folder as it stands, so one containing a slash is
        // refused.
        if (file.find('/') != std::string::npos) throw std::runtime_error("vserver seed must be a bare file name");
        // Creates the entry in the map and fills it in place. The reference stays valid while
        // further servers are added, because std::map does not move its elements.
        Server& server = world->virtuals[vs.id];
        server.ref.vsId = vs.id;
        loadServer(server, itemsOf(loadSeed(file), file), now, file);
        world->vservers.push_back(std::move(vs));
    }
    // These loaders receive the world itself, so they run after its servers and users are filled
    // in. An optional file that is missing reaches them as VT_EMPTY.
    world->mdm = loadMdm(*world);
    loadWork(*world, optionalSeed("packages.json"), optionalSeed("tasks.json"), now);
    loadPolicies(*world, optionalSeed("policies.json"));
    return world;
}

// The switch a test flips from outside the process: while the file named by ORVOAUT_STOP_FILE exists,
// no server answers. The file is looked at once a millisecond at most: cheap under a stream of calls,
// and still seen by the very next request of a script (starting a process takes longer than that).
class StopFileSwitch {
public:
    // Must be true before present() is called, since that passes path_ on unchecked.
    bool enabled() const { return path_ && *path_; }
    // Whether the file exists. Called under the world lock.
    bool present() {
        const auto now = std::chrono::steady_clock::now();
        // Within a millisecond of the last look the remembered answer is reused: after a look at 0
        // ms, a call at 0.4 ms reuses it and one at 1.2 ms looks again.
        if (now - checkedAt_ >= kRecheck) {
            present_ = ::access(path_, F_OK) == 0;
            checkedAt_ = now;
        }
        return present_;
    }

private:
    static constexpr std::chrono::milliseconds kRecheck{1};
    // Read once, when the switch is first used. Setting the variable later in the process has no
    // effect, while creating or removing the file does.
    const char* const path_ = std::getenv("ORVOAUT_STOP_FILE");
    std::chrono::steady_clock::time_point checkedAt_{};
    bool present_ = false;
};

StopFileSwitch& stopFileSwitch() {
    static StopFileSwitch stopSwitch;
    return stopSwitch;
}

std::mutex& worldMutex() {
    static std::mutex m;
    return m;
}

// The comma expression calls countersOf() only for its effect and leaves the slot null. Function
// statics are destroyed in reverse order of construction, which gives the order needed at exit.
std::unique_ptr<World>& worldSlot() {
    // The world holds containers, which report their end to the instrumentation's counters: those must be
    // made first, so that they are destroyed after the world at exit.
    static std::unique_ptr<World> world = (orvoaut::detail::countersOf("orvoaut.OrvoParams"), nullptr);
    return world;
}

}  // namespace

const Schema& hostSchema() {
    // The position in this list is the slot: TQHST_WKS_HOSTNAME is 0, TQHST_WKS_GROUPID is 2.
    // Inserting a name shifts all slots after it, so slots should be looked up by name. The schema
    // is built once and the reference stays valid until exit.
    static const Schema schema = makeSchema({
        L"TQHST_WKS_HOSTNAME",
        L"TQHST_WKS_DN",
        L"TQHST_WKS_GROUPID",
        L"TQHST_WKS_STATUS_ID",
        L"TQHST_WKS_STATUS",
        L"TQHST_WKS_STATUS_MASK",
        L"TQHST_WKS_STATUS_MASK_5",
        L"TQHST_WKS_IP_LONG",
        L"TQHST_WKS_CONNECT_IP_LONG",
        L"TQHST_WKS_WINDOMAIN",
        L"TQHST_WKS_DNSDOMAIN",
        L"TQHST_WKS_DNSNAME",
        L"TQHST_WKS_VIRUS_COUNT",
        L"TQHST_WKS_RTP_STATE",
        L"TQHST_WKS_LAST_UPDATE",
        L"TQHST_WKS_RTP_AV_BASES_TIME",
        L"TQHST_WKS_AV_BASES_DATE",
        L"TQHST_INACT_BASES_PRESENT",
        L"TQHST_WKS_FROM_UNASSIGNED",
        L"TQHST_WKS_CREATED",
        L"TQHST_WKS_LAST_INFOUDATE",
        L"TQHST_WKS_LAST_VISIBLE",
        L"TQHST_WKS_LAST_FULLSCAN",
        L"TQHST_WKS_LAST_ZUDRIN_CONNECTED",
        L"TQHST_WKS_LAST_SYSTEM_START",
        L"TQHST_WKS_PTYPE",
        L"TQHST_WKS_CTYPE",
        L"TQHST_WKS_ZUD_VERSION",
        L"TQHST_WKS_RTP_AV_VERSION",
        L"TQHST_WKS_RBT_REQUEST_REASON",
        L"TQHST_WKS_RBT_REQUEST_TIME",
        L"TQHST_WKS_OS_VER_MAJOR",
        L"TQHST_WKS_OS_VER_MINOR",
        L"TQHST_WKS_OS_NAME",
        L"TQHST_APP_INFO",
        L"TQHST_WKS_ID",
    });
    return schema;
}

const Schema& licenceSchema() {
    static const Schema schema = makeSchema({
        L"TQLIC_APP_ID",
        L"TQLIC_CREATION_DATE",
        L"TQLIC_LIMIT_DATE",
        L"TQLIC_SERIAL",
        L"TQLIC_PROD_NAME",
        L"TQLIC_KEY_TYPE",
        L"TQLIC_LICENSE_PERIOD",
        L"TQLIC_LIC_COUNT",
    });
    return schema;
}

// Leaves the response to an unknown name to the caller: recordOf() throws, whereas paramsOf()
// skips the field.
std::optional<size_t> Schema::slotOf(const std::wstring& name) const {
    const auto it = slots.find(name);
    if (it == slots.end()) return std::nullopt;
    return it->second;
}

// Any negative id means the main server, as in find(). Id 0 is a virtual server and gives
// "vserver:0".
std::string ServerRef::name() const { return vsId < 0 ? "main" : "vserver:" + std::to_string(vsId); }

// Returns null for an unknown virtual server. The pointer leads into the world, so it may be used
// only under the lock and not after unloadWorld().
Server* World::find(const ServerRef& ref) {
    if (ref.vsId < 0) return &main;
    const auto it = virtuals.find(ref.vsId);
    return it == virtuals.end() ? nullptr : &it->second;
}

// Only the stored name is folded, so the argument must already be in lower case: "Branch" would
// never match, "branch" matches a server named "Branch". The first match in load order wins.
const VServer* World::vserverNamed(const std::wstring& lowerCaseName) const {
    for (const auto& vs : vservers) {
        std::wstring name = vs.name;
        std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
        if (name == lowerCaseName) return &vs;
    }
    return nullptr;
}

// The mutex is not recursive and stays held while f runs, so f must not call withWorld() or
// unloadWorld().
void withWorld(const std::function<void(World&)>& f) {
    std::lock_guard lock(worldMutex());
    auto& world = worldSlot();
    // The slot is assigned only after loadWorld() returns. If that throws, the slot stays null and
    // the next call tries again from the start.
    if (!world) world = loadWorld();
    StopFileSwitch& stopSwitch = stopFileSwitch();
    // With a stop file configured, the flag is overwritten before every f. Without one, it keeps
    // whatever value was last stored in it.
    if (stopSwitch.enabled()) world->answering = !stopSwitch.present();
    f(*world);
}

// Pointers into the world die here, but records still held through a RecordPtr live on.
void unloadWorld() {
    std::lock_guard lock(worldMutex());
    worldSlot().reset();
}

LONG slotLong(const Record& record, size_t slot) {
    _variant_t converted;
    // The bound is checked first, so a slot beyond the record is never read. It gives -1, as does
    // a value that will not convert, and callers cannot tell either from a stored -1.
    if (slot >= record.size() || FAILED(VariantChangeType(&converted, &record[slot], 0, VT_I4))) return -1;
    return converted.lVal;
}

std::wstring slotText(const Record& record, size_t slot) {
    _variant_t converted;
    // The same scheme as slotLong(), with an empty text for a missing slot or a value that has no
    // text form.
    if (slot >= record.size() || FAILED(VariantChangeType(&converted, &record[slot], 0, VT_BSTR))) return L"";
    return qcom::bstrText(converted.bstrVal);
}

}  // namespace model
}  // namespace orvoaut
