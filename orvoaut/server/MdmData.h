#pragma once
// The stand-in's mobile-device data (internal): the command library, the user list, and per server its
// mobile users, devices, enrollment packages and host settings storages, loaded from the seed file
// mdm.json together with the rest of the world and kept under the world's lock.
//
// A device belongs to one server; device ids are unique over all servers. The main server sees every
// device (its own, then those of each virtual server in id order); a virtual server sees its own.
// The user list (users and groups of every server) is seen whole by the main server; a virtual server
// sees its entries (ul_nVServer = its id).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvoaut/api/IOrvoSettingsStorage.h"
#include "orvoaut/server/ServerData.h"

namespace orvoaut {
namespace model {

// Every attribute of a device: the search fields, the owner's, the kind's (iOS, ActiveSync, endpoint
// agent), Dev_SupportedCmds, OwnerBinId and TQMDM_DEVICE_LATEST.
const Schema& deviceSchema();
// The 29 attributes of a user-list entry.
const Schema& userListSchema();

struct MdmServer {
    std::vector<_variant_t> users;     // containers of TQSPL_USER_*; handed out as deep copies
    std::vector<RecordPtr> devices;    // the server's own devices
    std::vector<_variant_t> packages;  // containers of TQMDM_ENR_PKG_*; handed out as deep copies
    std::map<std::wstring, IOrvoSettingsStoragePtr> hostSettings;  // by lower-case host name
};

// Host records by the folded text of one attribute, rebuilt when the server's hosts change.
struct HostTextIndex {
    std::optional<uint64_t> builtFor;  // the hosts' version
    std::unordered_map<std::wstring, std::vector<RecordPtr>> byText;
};

// One kind of file every enrollment package is offered as. The bytes are made from the position
// (orvoaut::fillPackageBytes with `byteSeed`), never stored.
struct EnrollmentFile {
    std::wstring type, displayName, ext;
    LONG size = 0;
    LONG byteSeed = 0;
    std::vector<std::wstring> agents;  // user-agent parts that pick this file, tried in file order
};

struct MdmWorld {
    _variant_t commandsLibrary;  // a collection of containers; handed out as a deep copy
    std::vector<RecordPtr> userList;
    std::map<LONG, MdmServer> servers;  // by virtual server id, -1 the main server
    std::map<std::pair<LONG, size_t>, HostTextIndex> hostIndexes;
    std::unordered_map<LONG, std::pair<LONG, RecordPtr>> deviceIndex;  // id -> (server, device)
    // By device id: containers of TQMDM_CMD_*; handed out as deep copies.
    std::unordered_map<LONG, std::vector<_variant_t>> commands;
    // By device id: a collection of journal records (TQMDM_JRNL_*); a device without one has none.
    std::unordered_map<LONG, _variant_t> journals;
    uint64_t postedCommands = 0;  // numbers the GUIDs given to commands posted without one
    LONGLONG nextPackageId = 0;   // 0: one above the highest id held
    std::vector<EnrollmentFile> enrollmentFiles;

    MdmServer& of(const ServerRef& ref) { return servers[ref.vsId]; }
    // The devices the server sees, in its order.
    std::vector<RecordPtr> devicesSeenBy(const ServerRef& ref) const;
    // The device of that id the server sees, or null.
    RecordPtr deviceSeenBy(const ServerRef& ref, LONG deviceId) const;
    // Removes the device with its commands; false when the server does not see it.
    bool removeDevice(const ServerRef& ref, LONG deviceId);
    // Rebuilds the device index after the servers' devices changed. std::runtime_error for an id twice.
    void reindexDevices();
    // The user-list entries the server sees.
    std::vector<RecordPtr> userListSeenBy(const ServerRef& ref) const;
    // The hosts of `server` whose attribute (a slot of the host schema) equals `folded` without regard
    // to case, in host order; the index behind it is built on first use and after any change.
    const std::vector<RecordPtr>& hostsWithText(const Server& server, size_t slot, const std::wstring& folded);
};

// Loads mdm.json of the data folder into a new MdmWorld and sets the hosts' TQHST_WKS_ID (the seed's
// "hostIds", else the host name). Throws std::runtime_error for a malformed seed or a device id twice.
std::shared_ptr<MdmWorld> loadMdm(World& world);

// replaceMainDevices() (orvoaut/testing/ServerControl.h) after the hosts were replaced.
void replaceMainDevicesIn(World& world, int count);

// A new collection of deep copies of the containers (call it under the world's lock: the seed's
// containers are shared by every caller).
IOrvoCollectionPtr collectionOfCopies(const std::vector<_variant_t>& items);

// The world's mobile-device data (loaded with the world).
MdmWorld& mdmOf(World& world);

}  // namespace model
}  // namespace orvoaut
