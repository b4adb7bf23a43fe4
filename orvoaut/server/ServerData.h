#pragma once
// The stand-in's administration servers: one dataset for the main server and one per virtual server,
// loaded from the typed-JSON seed files of the data folder at first use and kept in memory behind one
// lock. (Internal to the stand-in; tests steer it through orvoaut/testing/ServerControl.h.)
//
// Data folder: $ORVOAUT_DATA_DIR, else the nearest share/quillon/orvoaut above the program's folder (the
// installed <prefix>/share/quillon/orvoaut, or the build tree's copy). main.json holds the main server,
// its users, its virtual servers (each naming its own seed file) and their datasets' seed names.
// Seed hosts may carry "$age:<date attribute>": <seconds>: the attribute is set to the moment that many
// seconds before the stand-in's clock at load time (so that sample ages stay current).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvoaut/server/FilterLanguage.h"

namespace orvoaut {
namespace model {

// A record's values by slot of its schema (VT_EMPTY where it has none). Records are immutable once
// stored: a change stores a new record, so readers may keep the old one.
using Record = std::vector<_variant_t>;
using RecordPtr = std::shared_ptr<const Record>;

// The attribute names a kind of record may have, each with its slot.
struct Schema {
    std::vector<std::wstring> names;
    AttributeSlots slots;
    std::optional<size_t> slotOf(const std::wstring& name) const;
};
// A schema of the names, in order.
Schema makeSchema(std::initializer_list<const wchar_t*> names);
const Schema& hostSchema();
const Schema& licenceSchema();

struct Group {
    LONG id = 0;
    LONG parentId = -1;
    std::wstring name;
};

struct VServer {
    LONG id = 0;
    std::wstring name;  // TQVSRV_DN
    LONG groups = 0;    // TQVSRV_GROUPS: the virtual server's root group on its own server
    LONG unassigned = 0;
};

struct User {
    LONG id = 0;
    std::wstring login;
    std::optional<std::wstring> password;  // none: the account cannot log on with a password
};

// Which server: the main server (vsId -1) or a virtual server.
struct ServerRef {
    LONG vsId = -1;
    bool operator==(const ServerRef& o) const { return vsId == o.vsId; }
    // "main" or "vserver:<id>", as the call journal shows it.
    std::string name() const;
};

struct ServerWork;      // packages and tasks (WorkData.h)
struct ServerPolicies;  // policies (PolicyData.h)

struct Server {
    ServerRef ref;
    std::wstring hostName;
    LONG rootGroupId = 0;
    LONG unsortedParentId = -1;
    std::vector<Group> groups;
    std::vector<RecordPtr> hosts;
    uint64_t hostsVersion = 0;  // every change to `hosts` counts it up (host indexes rely on it)
    std::vector<RecordPtr> licences;
    std::shared_ptr<ServerWork> work;  // never null once loaded
    std::shared_ptr<ServerPolicies> policies;
};

struct MdmWorld;

struct World {
    Server main;
    std::map<LONG, Server> virtuals;
    std::vector<VServer> vservers;
    std::vector<User> users;  // accounts of the main server, valid on its virtual servers too
    LONG version = 0;
    bool answering = true;
    std::shared_ptr<MdmWorld> mdm;  // mobile-device data (MdmData.h)

    Server* find(const ServerRef& ref);
    const VServer* vserverNamed(const std::wstring& lowerCaseName) const;
};

// Runs f with the world under the one lock, loading it first when needed. The loader's failure
// (a missing or malformed seed file) is raised as std::runtime_error on every use until it loads.
void withWorld(const std::function<void(World&)>& f);

// Drops the world; the next use loads the seed files again.
void unloadWorld();

// Ids and texts of a record slot, for the objects that read them.
LONG slotLong(const Record& record, size_t slot);
std::wstring slotText(const Record& record, size_t slot);

}  // namespace model
}  // namespace orvoaut
