/*
 * Loads the mobile-device data from mdm.json into an MdmWorld and answers lookups of devices,
 * user-list entries and hosts over it. Two lookup tables are derived from the lists: deviceIndex,
 * which reindexDevices must rebuild after a device list changes, and hostIndexes, which
 * hostsWithText rebuilds when it meets a new hostsVersion. Code that changes a server's hosts
 * therefore has to raise hostsVersion. Host and device records are shared by pointer, so a change
 * here makes a new Record and swaps the pointer; whoever holds the old one keeps the old values.
 */
#include "orvoaut/server/MdmData.h"

#include <algorithm>
#include <stdexcept>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/SeedReading.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {
namespace {

// Builds one storage per seed entry and fills it section by section; product, version and section
// name together address a section, so CreateSection and Replace get the same three values.
void loadHostSettings(MdmServer& mdm, const std::vector<_variant_t>& seed) {
    for (const auto& entry : seed) {
        const Items items = itemsOf(entry, "mdm.json hostSettings");
        const std::wstring host = textOf(member(items, L"host"), "hostSettings host");
        IOrvoSettingsStoragePtr storage = newSettingsStorage();
        for (const auto& s : listOf(member(items, L"sections"), "hostSettings sections")) {
            const Items section = itemsOf(s, "hostSettings section");
            const _bstr_t product(textOf(member(section, L"product"), "section product"));
            const _bstr_t version(textOf(member(section, L"version"), "section version"));
            const _bstr_t name(textOf(member(section, L"section"), "section name"));
            storage->CreateSection(product, version, name);
            storage->Replace(product, version, name, IOrvoParamsPtr(member(section, L"content")));
        }
        // The key is lower-cased because OrvoHosts2 looks storages up by the folded host name. If
        // the seed lists a host twice, the later storage replaces the earlier one; their sections
        // are not merged.
        mdm.hostSettings[lowerCase(host)] = storage;
    }
}

// Sets every host's TQHST_WKS_ID: the seed's id for the host, else its name.
void setHostIds(Server& server, const std::vector<_variant_t>& seed) {
    // Keyed by lower-case host name, so the seed's spelling need not match the host record's. A
    // host given twice keeps the last id.
    std::map<std::wstring, std::wstring> ids;
    for (const auto& entry : seed) {
        const Items items = itemsOf(entry, "mdm.json hostIds");
        ids[lowerCase(textOf(member(items, L"host"), "hostIds host"))] = textOf(member(items, L"id"), "hostIds id");
    }
    const size_t nameSlot = *hostSchema().slotOf(L"TQHST_WKS_HOSTNAME");
    const size_t idSlot = *hostSchema().slotOf(L"TQHST_WKS_ID");
    for (auto& host : server.hosts) {
        // An id already present stays. That lets loadMdm run this again with an empty seed: a host
        // given "A1" by the first pass is skipped by the second, which fills in just the hosts
        // still without an id.
        if ((*host)[idSlot].vt != VT_EMPTY) continue;
        const std::wstring name = slotText(*host, nameSlot);
        const auto given = ids.find(lowerCase(name));
        // Copies the record before changing it, as other holders may share the old one.
        auto record = std::make_shared<Record>(*host);
        (*record)[idSlot] = _variant_t(given == ids.end() ? name : given->second);
        host = std::move(record);
    }
    // Makes hostsWithText drop any index it built over the previous records. It is raised even if
    // no host changed, which costs no more than one rebuild.
    ++server.hostsVersion;
}

}  // namespace

// The schema is built once, on the first call, and the same object is returned from then on, so
// references to it stay valid. Code reaches an attribute by asking slotOf for its name and does
// not rely on a fixed position; the names looked up that way, such as Dev_Id, Dev_BinId, HostId
// and HostDisplayName, have to stay in the list because the result is dereferenced unchecked.
const Schema& deviceSchema() {
    static const Schema schema = makeSchema({
        // The search fields and the owner's.
        L"Dev_Id",
        L"Dev_ProtocolId",
        L"Dev_BinId",
        L"Dev_Model",
        L"Dev_OS",
        L"Dev_FrName",
        L"Dev_IMEI",
        L"Dev_PhNumber",
        L"Dev_Alias",
        L"DevStatus",
        L"HostDisplayName",
        L"HostId",
        L"OwnerDisplayName",
        L"OwnerMail",
        L"OwnerMailExtra",
        L"OwnerMobile",
        L"OwnerPhoneNumber",
        L"OwnerPhoneNumberExtra",
        L"OwnerSamAccountName",
        L"OwnerSamDomainName",
        L"OwnerJobTitle",
        L"OwnerDepartment",
        L"OwnerCompany",
        L"DeviceUDID",
        L"AS_Identity",
        L"Dev_SupportedCmds",
        L"OwnerBinId",
        L"TQMDM_DEVICE_LATEST",
        // iOS devices.
        L"DeviceInactive",
        L"ActivityDate",
        L"DisplayCmdList",
        L"DisplayProfList",
        L"BuildVersion",
        L"Model",
        L"ProductName",
        L"SerialNumber",
        L"DevCapacity",
        L"CellTechnology",
        L"IMEI",
        L"MEID",
        L"ModemFWVersion",
        L"DeviceStatus",
        L"ICCID",
        L"BluetoothMAC",
        L"WiFiMAC",
        L"CurrentNetwork",
        L"SubsNetwork",
        L"CarrSetVersion",
        L"VoiceRoamingOn",
        L"DataRoamingOn",
        L"IsRoaming",
        L"SubsMCC",
        L"SubsMNC",
        L"CurrentMCC",
        L"CurrentMNC",
        L"EncryptionCaps",
        L"PwdPresent",
        L"PwdCompliant",
        L"PwdCompliantProf",
        L"OwnerInfo",
        L"OwnerCertSha1Hash",
        // ActiveSync devices.
        L"AS_FirstSyncTime",
        L"AS_LastSuccessSync",
        L"AS_LastPolicyUpdateTime",
        L"AS_DeviceWipeSentTime",
        L"AS_DeviceWipeRequestTime",
        L"AS_DeviceWipeAckTime",
        L"AS_DevicePolicyApplied",
        L"AS_DevicePolicyApplicationStatus",
        L"AS_Status",
        L"AS_DeviceId",
        L"AS_IsRemoteWipeSupported",
        L"AS_DeviceOSLanguage",
        L"AS_DeviceActiveSyncVersion",
        L"AS_EmailId",
        L"AS_Email",
        L"AS_EmailDisplayName",
        L"AS_ObjectGUID",
        // Devices with the endpoint agent.
        L"TEP_SupportSync",
        L"TEP_SupportSms",
        L"TEP_MayUseSmsSendings",
        L"TEP_SupportGcm",
        L"TEP_SupportCc",
        L"TEP_PolicyComplain",
    });
    return schema;
}

// Built once like the device schema. ul_nVServer has to stay in it: userListSeenBy reads that slot
// to decide which virtual server an entry belongs to.
const Schema& userListSchema() {
    static const Schema schema = makeSchema({
        L"ul_binId",
        L"ul_nVServer",
        L"ul_bUser",
        L"ul_Local",
        L"ul_Builtin",
        L"ul_InternalUser",
        L"ul_wstrDistringuishedName",
        L"ul_strObjectGUID",
        L"ul_wstrDisplayName",
        L"ul_wstrPrincipalName",
        L"ul_wstrSamAccountName",
        L"ul_wstrMail",
        L"ul_wstrMailExtra",
        L"ul_wstrTelephoneNumber",
        L"ul_wstrTelephoneExtra",
        L"ul_wstrMobile",
        L"ul_wstrDepartment",
        L"ul_wstrCompany",
        L"ul_wstrManager",
        L"ul_wstrDomainSAM",
        L"ul_wstrDomain2000",
        L"ul_wstrDescription",
        L"ul_bDisabled",
        L"ul_nGroupId",
        L"ul_wstrVServerName",
        L"spl_wstrAccountName",
        L"spl_wstrFullName",
        L"spl_wstrDescription",
        L"spl_bDisabled",
    });
    return schema;
}

// A negative vsId stands for the main server and takes every list. The order comes from the map's
// ascending keys: with servers -1, 2 and 5, the main server's own devices come first, then those
// of 2, then those of 5.
std::vector<RecordPtr> MdmWorld::devicesSeenBy(const ServerRef& ref) const {
    std::vector<RecordPtr> out;
    for (const auto& [vsId, server] : servers)
        if (ref.vsId < 0 || vsId == ref.vsId) out.insert(out.end(), server.devices.begin(), server.devices.end());
    return out;
}

// A virtual server asking for another server's device gets null, just as for an id that does not
// exist. With device 7 on server 2, refs -1 and 2 find it and ref 3 does not.
RecordPtr MdmWorld::deviceSeenBy(const ServerRef& ref, LONG deviceId) const {
    const auto found = deviceIndex.find(deviceId);
    if (found == deviceIndex.end() || (ref.vsId >= 0 && found->second.first != ref.vsId)) return nullptr;
    return found->second.second;
}

// Visibility is checked first through deviceSeenBy, so a virtual server cannot remove a device of
// another one, and the index is known to hold the id afterwards.
bool MdmWorld::removeDevice(const ServerRef& ref, LONG deviceId) {
    const RecordPtr device = deviceSeenBy(ref, deviceId);
    if (!device) return false;
    // The owner is taken from the index, not from ref: the main server may remove a device that
    // sits in a virtual server's list.
    auto& owned = servers[deviceIndex.at(deviceId).first].devices;
    // Matches by pointer, which works because reindexDevices puts the very pointers of the lists
    // into the index.
    owned.erase(std::remove(owned.begin(), owned.end(), device), owned.end());
    commands.erase(deviceId);
    journals.erase(deviceId);
    // Comes last, since the owner lookup above still needs the old index entry.
    reindexDevices();
    return true;
}

// Walks every server's list and files each device under its Dev_Id with the owning server. emplace
// refuses a key that is already there, and that refusal is how an id used twice is noticed, even
// across two servers.
void MdmWorld::reindexDevices() {
    const size_t idSlot = *deviceSchema().slotOf(L"Dev_Id");
    deviceIndex.clear();
    for (const auto& [vsId, server] : servers)
        for (const auto& device : server.devices)
            if (!deviceIndex.emplace(slotLong(*device, idSlot), std::make_pair(vsId, device)).second)
                throw std::runtime_error("a device id is held twice");
}

// The main server gets a copy of the whole list, a virtual server a filtered one in the same
// order; both hold pointers to the shared records.
std::vector<RecordPtr> MdmWorld::userListSeenBy(const ServerRef& ref) const {
    if (ref.vsId < 0) return userList;
    const size_t vsSlot = *userListSchema().slotOf(L"ul_nVServer");
    std::vector<RecordPtr> out;
    for (const auto& entry : userList)
        if (slotLong(*entry, vsSlot) == ref.vsId) out.push_back(entry);
    return out;
}

// Keeps one index per server and attribute slot. `folded` must already be lower-case, because the
// index keys are and the lookup is exact. The returned reference points into the index, so it must
// not be used after the hosts change and a later call rebuilds it.
const std::vector<RecordPtr>& MdmWorld::hostsWithText(const Server& server, size_t slot, const std::wstring& folded) {
    HostTextIndex& index = hostIndexes[{server.ref.vsId, slot}];
    // A new index has an empty builtFor, which differs from every version, 0 included, so the
    // first call builds it.
    if (index.builtFor != server.hostsVersion) {
        index.byText.clear();
        // Hosts that share a text land in one list, in host order: "PC1" and "pc1" both end up
        // under "pc1".
        for (const auto& host : server.hosts) index.byText[lowerCase(slotText(*host, slot))].push_back(host);
        index.builtFor = server.hostsVersion;
    }
    // Gives a miss something lasting to refer to; operator[] would instead add an empty entry for
    // each unknown text asked for.
    static const std::vector<RecordPtr> none;
    const auto found = index.byText.find(folded);
    return found == index.byText.end() ? none : found->second;
}

// Fills a local MdmWorld and returns it, so an exception discards what was read so far. The
// world's servers and hosts must exist beforehand, as the seed's servers are looked up among them
// and host ids are written into their records. Devices are read before commands and journals,
// which refer to them by id.
std::shared_ptr<MdmWorld> loadMdm(World& world) {
    auto mdm = std::make_shared<MdmWorld>();
    const Items seed = itemsOf(loadSeed("mdm.json"), "mdm.json");
    mdm->commandsLibrary = member(seed, L"commandsLibrary");
    for (const auto& entry : listOf(member(seed, L"userList"), "mdm.json userList"))
        mdm->userList.push_back(recordOf(entry, userListSchema(), 0, "mdm.json userList entry"));
    for (const auto& s : listOf(member(seed, L"servers"), "mdm.json servers")) {
        const Items items = itemsOf(s, "mdm.json server");
        ServerRef ref{longOf(member(items, L"vserver"), "mdm.json vserver")};
        Server* server = world.find(ref);
        // Checked before mdm->of, which would otherwise create an entry for a server the world
        // does not have.
        if (!server) throw std::runtime_error("mdm.json names the unknown server " + ref.name());
        // Creates the server's entry on first use.
        MdmServer& data = mdm->of(ref);
        data.users = listOf(member(items, L"users"), "mdm.json users");
        data.packages = listOf(member(items, L"packages"), "mdm.json packages");
        for (const auto& d : listOf(member(items, L"devices"), "mdm.json devices"))
            data.devices.push_back(recordOf(d, deviceSchema(), 0, "mdm.json device"));
        setHostIds(*server, listOf(member(items, L"hostIds"), "mdm.json hostIds"));
        loadHostSettings(data, listOf(member(items, L"hostSettings"), "mdm.json hostSettings"));
    }
    // Has to follow the loop over the servers and precede the two below, which use the index to
    // reject commands or journals of unknown devices. It also stops the load if two devices share
    // an id.
    mdm->reindexDevices();
    for (const auto& entry : listOf(member(seed, L"deviceCommands"), "mdm.json deviceCommands")) {
        const Items items = itemsOf(entry, "mdm.json deviceCommands entry");
        const LONG device = longOf(member(items, L"device"), "mdm.json deviceCommands device");
        if (!mdm->deviceIndex.count(device))
            throw std::runtime_error("mdm.json holds commands of the unknown device " + std::to_string(device));
        // A second entry for the same device replaces the first one's commands.
        mdm->commands[device] = listOf(member(items, L"commands"), "mdm.json deviceCommands commands");
    }
    for (const auto& entry : listOf(member(seed, L"deviceJournals"), "mdm.json deviceJournals")) {
        const Items items = itemsOf(entry, "mdm.json deviceJournals entry");
        const LONG device = longOf(member(items, L"device"), "mdm.json deviceJournals device");
        if (!mdm->deviceIndex.count(device))
            throw std::runtime_error("mdm.json holds the journal of the unknown device " + std::to_string(device));
        // Holds copies, so the stored journal shares no container with the seed.
        mdm->journals[device] =
            _variant_t(collectionOfCopies(listOf(member(items, L"records"), "mdm.json journal records")));
    }
    for (const auto& entry : listOf(member(seed, L"enrollmentFiles"), "mdm.json enrollmentFiles")) {
        const Items items = itemsOf(entry, "mdm.json enrollment file");
        EnrollmentFile file;
        file.type = textOf(member(items, L"type"), "mdm.json enrollment file type");
        file.displayName = textOf(member(items, L"displayName"), "mdm.json enrollment file displayName");
        file.ext = textOf(member(items, L"ext"), "mdm.json enrollment file ext");
        file.size = longOf(member(items, L"size"), "mdm.json enrollment file size");
        file.byteSeed = longOf(member(items, L"byteSeed"), "mdm.json enrollment file byteSeed");
        for (const auto& agent : listOf(member(items, L"agents"), "mdm.json enrollment file agents"))
            file.agents.push_back(textOf(agent, "mdm.json enrollment file agent"));
        mdm->enrollmentFiles.push_back(std::move(file));
    }
    // Servers the seed does not name still get their host ids.
    setHostIds(world.main, {});
    // Servers handled in the loop above pass through here again unharmed, as their hosts already
    // have ids.
    for (auto& [id, server] : world.virtuals) setHostIds(server, {});
    return mdm;
}

// Gives the first hosts of the main server one generated device each, modelled on the devices it
// had. The number made is the smaller of count and the number of hosts. Virtual servers keep
// theirs.
void replaceMainDevicesIn(World& world, int count) {
    MdmWorld& mdm = mdmOf(world);
    MdmServer& main = mdm.of(world.main.ref);
    // A copy of the pointers, used as templates while the new list is built.
    const std::vector<RecordPtr> seed = main.devices;
    // Without a template nothing can be generated, so hosts, settings and devices are left as they
    // are.
    if (seed.empty()) return;
    const auto& schema = deviceSchema();
    const size_t idSlot = *schema.slotOf(L"Dev_Id"), binSlot = *schema.slotOf(L"Dev_BinId");
    const size_t hostIdSlot = *schema.slotOf(L"HostId"), hostDnSlot = *schema.slotOf(L"HostDisplayName");
    const auto& hosts = hostSchema();
    const size_t nameSlot = *hosts.slotOf(L"TQHST_WKS_HOSTNAME"), dnSlot = *hosts.slotOf(L"TQHST_WKS_DN");
    const size_t wksIdSlot = *hosts.slotOf(L"TQHST_WKS_ID");
    std::vector<RecordPtr> devices;
    // Drops the settings of all main-server hosts; the loop gives new ones to the hosts that
    // receive a device.
    main.hostSettings.clear();
    for (int i = 0; i < count && size_t(i) < world.main.hosts.size(); ++i) {
        auto host = std::make_shared<Record>(*world.main.hosts[size_t(i)]);
        // The host name becomes the host's id below and also the device's HostId, which ties the
        // two records together.
        const std::wstring hostName = slotText(*host, nameSlot);
        (*host)[wksIdSlot] = _variant_t(hostName);
        world.main.hosts[size_t(i)] = host;

        // Templates are reused in turn: with 3 of them, device 4 is made from template 1.
        auto device = std::make_shared<Record>(*seed[size_t(i) % seed.size()]);
        // Ids run upwards from 1000000. One that a virtual server's device already holds makes the
        // final reindexDevices throw.
        const LONG id = 1000000 + i;
        (*device)[idSlot] = _variant_t(id, VT_I4);
        // A fixed lead byte followed by the id, highest byte first, so it differs per device: id
        // 1000000 is 0x000F4240 and gives D1 00 0F 42 40.
        const uint8_t bin[] = {0xD1, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
        (*device)[binSlot] = qcom::makeByteArray(bin, sizeof bin);
        (*device)[hostIdSlot] = _variant_t(hostName);
        (*device)[hostDnSlot] = _variant_t(slotText(*host, dnSlot));
        devices.push_back(std::move(device));

        IOrvoSettingsStoragePtr storage = newSettingsStorage();
        IOrvoParamsPtr section = newParams();
        // The code follows the loop index, so host 0 gets "code-0" and results can be predicted.
        section->PutItem(L"AntiTheftRecoveryCode", L"code-" + std::to_wstring(i));
        storage->CreateSection(L"TQMOBILE", L"9.1.0.0", L".MainSection");
        storage->Replace(L"TQMOBILE", L"9.1.0.0", L".MainSection", section);
        main.hostSettings[lowerCase(hostName)] = storage;
    }
    // The host records were swapped above, so indexes over the old ones must be rebuilt.
    ++world.main.hostsVersion;
    main.devices = std::move(devices);
    // Needs the new list in place; until it runs, deviceIndex still describes the replaced
    // devices.
    mdm.reindexDevices();
}

IOrvoCollectionPtr collectionOfCopies(const std::vector<_variant_t>& items) {
    IOrvoCollectionPtr out = newCollection();
    // Sized up front because SetAt refuses an index outside the current size.
    out->SetSize(LONG(items.size()));
    for (size_t i = 0; i < items.size(); ++i) out->SetAt(LONG(i), deepCopy(items[i]));
    return out;
}

// Dereferences world.mdm unchecked, so it must be set first; loadMdm itself therefore works on its
// local MdmWorld.
MdmWorld& mdmOf(World& world) { return *world.mdm; }

}  // namespace model
}  // namespace orvoaut
