/*
 * Answers requests about managed devices, the commands posted to them and the packages that enrol
 * them. A request checks its pointers and arguments, then reads or changes the shared model inside
 * withServer, where a device counts only if the bound server sees it. Failures found in there are
 * carried out in local variables and reported after the lambda ends. The command library,
 * commands, packages and journals are handed out as copies. The free functions before the class
 * read loosely typed items, and most of them treat an item of the wrong type as missing.
 */
#include <cwchar>
#include <optional>

#include "orvoaut/server/ByteChunks.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/QrCodeImage.h"
#include "orvoaut/server/ServerBehaviour.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace {

// A null pointer, VT_NULL and VT_EMPTY all mean that no user was named. GetDevices takes this as
// every user, and the package calls accept nothing else as owner.
bool isNoOne(const VARIANT* value) { return !value || value->vt == VT_NULL || value->vt == VT_EMPTY; }

// The device as the device listing gives it: the TQMDM_DEVICE_* names of its attributes.
IOrvoParamsPtr listedDevice(const model::Record& device) {
    // Pairs of the name used in the listing and the attribute it is read from.
    static const std::pair<const wchar_t*, const wchar_t*> kNames[] = {
        {L"TQMDM_DEVICE_ID", L"Dev_Id"},
        {L"TQMDM_DEVICE_MODEL", L"Dev_Model"},
        {L"TQMDM_DEVICE_OS", L"Dev_OS"},
        {L"TQMDM_DEVICE_FRIENDLY_NAME", L"Dev_FrName"},
        {L"TQMDM_DEVICE_PHONE_NUMBER", L"Dev_PhNumber"},
        {L"TQMDM_DEVICE_ALIAS", L"Dev_Alias"},
        {L"TQMDM_DEVICE_MDM_PROTOCOL", L"Dev_ProtocolId"},
        {L"TQMDM_DEVICE_SUPPORTED_COMMANDS", L"Dev_SupportedCmds"},
        {L"TQMDM_DEVICE_STATUS", L"DevStatus"},
        {L"TQMDM_DEVICE_HOST_ID", L"HostId"},
    };
    const auto& schema = model::deviceSchema();
    IOrvoParamsPtr params = newParams();
    // The slot is used without a test, so each attribute in the table must exist in the device
    // schema; a name added to the table has to be added there too.
    for (const auto& [listed, attribute] : kNames) params->PutItem(listed, device[*schema.slotOf(attribute)]);
    return params;
}

// The item's TQMDM_CMD_FLAG as 64 bits; E_INVALIDARG when the item has none.
LONGLONG commandFlag(const _variant_t& item) {
    IOrvoParamsPtr command;
    // Anything but an object leaves `command` null and is refused on the next line.
    if (item.vt == VT_DISPATCH) command = item;
    if (!command) raise(E_INVALIDARG, L"GetDecipheredCommandList: a library item is not a container.");
    const _variant_t flag = command->GetItem(L"TQMDM_CMD_FLAG");
    _variant_t bits;
    // VT_EMPTY needs its own test, because VariantChangeType would turn it into 0 and succeed.
    // Numeric text is accepted: "16" gives 16.
    if (flag.vt == VT_EMPTY || FAILED(VariantChangeType(&bits, &flag, 0, VT_I8)))
        raise(E_INVALIDARG, L"GetDecipheredCommandList: a library item has no integer TQMDM_CMD_FLAG.");
    return bits.llVal;
}

// The item's text, empty when it holds none.
std::wstring itemText(IOrvoParams* params, const wchar_t* name) {
    const _variant_t value = params->GetItem(name);
    // A BSTR may be a null pointer, which stands for empty text, so it is tested before a string
    // is built from it.
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

// The library flag of the command type, or 0 when the library has no such type.
LONGLONG flagOfType(const _variant_t& library, const std::wstring& type) {
    IOrvoCollectionPtr items;
    if (library.vt == VT_DISPATCH) items = library;
    // A library that is missing or not an object has no types. The result 0 then fails each test
    // against a mask, so raw_PostCommand refuses the command.
    if (!items) return 0;
    for (LONG i = 0, n = items->GetCount(); i < n; ++i) {
        const _variant_t item = items->GetItem(i);
        IOrvoParamsPtr command;
        if (item.vt == VT_DISPATCH) command = item;
        // The first item of that type decides. Should its flag be missing or not a number,
        // commandFlag raises an error instead of giving 0.
        if (command && itemText(command, L"TQMDM_CMD_TYPE") == type) return commandFlag(item);
    }
    return 0;
}

// The GUID of a command posted without one: numbered, so that runs are repeatable.
std::wstring postedGuid(uint64_t n) {
    // Room for the 38 characters of a GUID in braces and the terminator.
    wchar_t text[40];
    // The number fills the last group as 12 hexadecimal digits: n = 1 ends in 000000000001 and n =
    // 26 in 00000000001a.
    swprintf(text, 40, L"{6f1e0a10-0000-4000-9000-%012llx}", static_cast<unsigned long long>(n));
    return text;
}

// The command of that GUID on a device the server sees: (device id, position), or none.
std::optional<std::pair<LONG, size_t>> findCommand(model::MdmWorld& mdm, const model::ServerRef& ref,
                                                   const std::wstring& guid) {
    for (auto& [device, commands] : mdm.commands) {
        // Commands of devices this server does not see are passed over, so their GUIDs are
        // reported as unknown and cannot be taken back from here.
        if (!mdm.deviceSeenBy(ref, device)) continue;
        for (size_t i = 0; i < commands.size(); ++i) {
            IOrvoParamsPtr command;
            // Entries that are not objects are skipped but still counted, so the position returned
            // is an index into the device's whole list.
            if (commands[i].vt == VT_DISPATCH) command = commands[i];
            // The comparison is exact, so the same GUID in another letter case does not match.
            if (command && itemText(command, L"TQMDM_CMD_GUID") == guid) return std::make_pair(device, i);
        }
    }
    return std::nullopt;
}

// The package's id; 0 when it has none.
LONGLONG packageIdOf(const _variant_t& package) {
    IOrvoParamsPtr params;
    if (package.vt == VT_DISPATCH) params = package;
    if (!params) return 0;
    const _variant_t id = params->GetItem(L"TQMDM_ENR_PKG_ID");
    _variant_t bits;
    // VT_EMPTY is tested first, since converting it would succeed with 0. Here both ways end in 0,
    // the value for a package without an id.
    return id.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&bits, &id, 0, VT_I8)) ? bits.llVal : 0;
}

// The package id of request text: 1-19 decimal digits within 64 bits, else none.
std::optional<LONGLONG> strictPackageId(const std::wstring& text) {
    // The limit of 19 digits keeps the loop from wrapping: the largest such number,
    // 9999999999999999999, still fits in 64 unsigned bits.
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long value = 0;
    for (const wchar_t c : text) {
        // Signs, spaces and separators are refused, while leading zeros pass: "007" gives 7, and
        // "-7" and " 7" give nothing.
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(c - L'0');
    }
    // Some 19-digit numbers fit the unsigned value but not the signed id. 9223372036854775807 is
    // the last one accepted.
    if (value > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    return static_cast<LONGLONG>(value);
}

// The item as a 32-bit number; `otherwise` when it holds none.
LONG itemLong(IOrvoParams* params, const wchar_t* name, LONG otherwise) {
    const _variant_t value = params->GetItem(name);
    _variant_t bits;
    // An empty value has to be caught before the conversion, which would otherwise yield 0 and
    // hide `otherwise` from the caller.
    return value.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&bits, &value, 0, VT_I4)) ? bits.lVal : otherwise;
}

enum class PackageState { Unknown, Expired, Alive };

// The state of the package of that id among the server's packages.
PackageState packageState(const std::vector<_variant_t>& packages, LONGLONG id) {
    // The first package with the id decides; entries that are not containers are passed over.
    for (const auto& package : packages) {
        IOrvoParamsPtr params;
        if (package.vt == VT_DISPATCH) params = package;
        if (!params || packageIdOf(package) != id) continue;
        // Either sign is enough: state 2, or no time remaining. Both items default to 1 when
        // missing, so a package that carries neither counts as alive.
        const bool expired = itemLong(params, L"TQMDM_ENR_PKG_STATE", 1) == 2 ||
                             itemLong(params, L"TQMDM_ENR_PKG_REMAINING_TIME", 1) <= 0;
        return expired ? PackageState::Expired : PackageState::Alive;
    }
    return PackageState::Unknown;
}

// The file the type names (any case), or else the first whose agent part the user agent holds.
const model::EnrollmentFile* pickedFile(const std::vector<model::EnrollmentFile>& files, const std::wstring& agent,
                                        const std::wstring& type) {
    // A type that was given is binding. If no file has it the answer is none, and the user agent
    // is not tried instead.
    if (!type.empty()) {
        for (const auto& file : files)
            if (lowerCase(file.type) == lowerCase(type)) return &file;
        return nullptr;
    }
    // Files are tried in list order, and the match on the agent is case-sensitive. A file with a
    // general agent part therefore hides the more specific ones listed after it.
    for (const auto& file : files)
        for (const auto& part : file.agents)
            if (agent.find(part) != std::wstring::npos) return &file;
    return nullptr;
}

// The text with every "%s" replaced by `value`.
std::wstring withEachPlaceholder(std::wstring text, const std::wstring& value) {
    // The search resumes after the inserted value, so a "%s" inside the value is not replaced
    // again and the loop ends. With "7", "a/%s/b/%s" becomes "a/7/b/%s" and then "a/7/b/7".
    for (size_t at = text.find(L"%s"); at != std::wstring::npos; at = text.find(L"%s", at + value.size()))
        text.replace(at, 2, value);
    return text;
}

class OrvoUserDevices : public BoundObject<IOrvoUserDevices> {
public:
    OrvoUserDevices() : BoundObject("orvoaut.OrvoUserDevices") {}

    // Lists the devices the server sees, either all of them or those whose owner id equals the
    // given bytes.
    HRESULT raw_GetDevices(VARIANT* user, IOrvoCollection** devices) override {
        return call(
            "GetDevices", [&] { return "user=" + (user ? detail::describe(*user) : std::string("null")); },
            [&] {
                if (!devices) return fail(E_POINTER, L"GetDevices: no place for the devices.");
                *devices = nullptr;
                const bool everyone = isNoOne(user);
                // The type must be a byte array by value; a reference to an array has another type
                // code and is refused.
                if (!everyone && user->vt != (VT_ARRAY | VT_UI1))
                    return fail(E_INVALIDARG, L"GetDevices: the user is neither null nor id bytes.");
                const std::vector<uint8_t> owner = everyone ? std::vector<uint8_t>() : qcom::readByteArray(*user);
                // Looked up once, before the loop over the devices. OwnerBinId must be in the
                // schema, since the result is used without a test.
                const size_t ownerSlot = *model::deviceSchema().slotOf(L"OwnerBinId");
                IOrvoCollectionPtr out = newCollection();
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    for (const auto& device : model::mdmOf(world).devicesSeenBy(server.ref)) {
                        const VARIANT& bytes = (*device)[ownerSlot];
                        // The type is tested before the bytes are read, so a device without an
                        // owner id is skipped instead of being read as an array.
                        if (!everyone && (bytes.vt != (VT_ARRAY | VT_UI1) || qcom::readByteArray(bytes) != owner))
                            continue;
                        const LONG at = out->GetCount();
                        out->SetSize(at + 1);
                        out->SetAt(at, _variant_t(listedDevice(*device)));
                    }
                });
                *devices = out.Detach();
                return S_OK;
            });
    }

    HRESULT raw_FindDevices(BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                            IOrvoResultSet** found) override {
        // `search` receives the schema and a function that supplies the devices. That function
        // ignores the filter it is handed and returns every device the server sees.
        return search("FindDevices", filterText, fields, order, found, model::deviceSchema(),
                      [](model::World& world, model::Server& server, const Filter&) {
                          return model::mdmOf(world).devicesSeenBy(server.ref);
                      });
    }

    HRESULT raw_GetDeviceLatest(LONG deviceId, LONGLONG* latest) override {
        return call(
            "GetDeviceLatest", [&] { return "device=" + std::to_string(deviceId); },
            [&] {
                if (!latest) return fail(E_POINTER, L"GetDeviceLatest: no place for the value.");
                *latest = 0;
                model::RecordPtr device;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    device = model::mdmOf(world).deviceSeenBy(server.ref, deviceId);
                });
                // A device that another server holds looks the same to the caller as one that does
                // not exist.
                if (!device)
                    return fail(DISP_E_BADINDEX, L"GetDeviceLatest: no device " + std::to_wstring(deviceId) + L".");
                _variant_t value;
                const VARIANT& stored = (*device)[*model::deviceSchema().slotOf(L"TQMDM_DEVICE_LATEST")];
                // A value that is missing or cannot be converted leaves the 0 set above, and the
                // call still succeeds, so 0 does not prove that a value was stored.
                if (stored.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&value, &stored, 0, VT_I8)))
                    *latest = value.llVal;
                return S_OK;
            });
    }

    HRESULT raw_GetCommandsLibrary(IOrvoCollection** library) override {
        return call(
            "GetCommandsLibrary", [] { return std::string(); },
            [&] {
                if (!library) return fail(E_POINTER, L"GetCommandsLibrary: no place for the library.");
                *library = nullptr;
                _variant_t copy;
                withServer([&](model::World& world, model::Server&, const ProxyState&) {
                    // Copied inside withServer, so the collection the caller receives is not the
                    // one that raw_PostCommand consults.
                    copy = deepCopy(model::mdmOf(world).commandsLibrary);
                });
                if (copy.vt == VT_NULL) return S_OK;  // the server has no library
                IOrvoCollectionPtr out;
                // A stored value that is neither null nor an object gives an empty collection.
                // Only a null library comes back as a null pointer with S_OK.
                if (copy.vt == VT_DISPATCH) out = copy;
                *library = (out ? out : newCollection()).Detach();
                return S_OK;
            });
    }

    // Picks from the caller's library the items whose flag shares a bit with the mask. The library
    // is the one passed in, not the server's own.
    HRESULT raw_GetDecipheredCommandList(LONGLONG mask, IOrvoCollection* library, IOrvoCollection** commands) override {
        return call(
            "GetDecipheredCommandList", [&] { return "mask=" + std::to_string(mask); },
            [&] {
                if (!commands) return fail(E_POINTER, L"GetDecipheredCommandList: no place for the commands.");
                *commands = nullptr;
                if (!library) return fail(E_POINTER, L"GetDecipheredCommandList: no library.");
                withServer([](model::World&, model::Server&, const ProxyState&) {});  // bound and answering
                IOrvoCollectionPtr out = newCollection();
                const LONG n = library->GetCount();
                for (LONG i = 0; i < n; ++i) {
                    const _variant_t item = library->GetItem(i);
                    // With mask 5 (binary 101), flags 1 and 4 are kept and flag 2 is not. An item
                    // without a flag ends the whole call with an error, as commandFlag raises it.
                    if ((commandFlag(item) & mask) == 0) continue;
                    const LONG at = out->GetCount();
                    out->SetSize(at + 1);
                    // Copied, so that editing the result leaves the caller's library as it was.
                    out->SetAt(at, deepCopy(item));
                }
                *commands = out.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetEnrollmentPackages(VARIANT* owner, IOrvoCollection** packages) override {
        return call(
            "GetEnrollmentPackages",
            [&] { return "owner=" + (owner ? detail::describe(*owner) : std::string("null")); },
            [&] {
                if (!packages) return fail(E_POINTER, L"GetEnrollmentPackages: no place for the packages.");
                *packages = nullptr;
                // Packages can be listed for the whole server only; naming an owner is an error,
                // not an empty list.
                if (!isNoOne(owner)) return fail(E_INVALIDARG, L"GetEnrollmentPackages: the owner is not null.");
                IOrvoCollectionPtr copies;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    copies = model::collectionOfCopies(model::mdmOf(world).of(server.ref).packages);
                });
                *packages = copies.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetCommands(LONG deviceId, IOrvoCollection** commands) override {
        return call(
            "GetCommands", [&] { return "device=" + std::to_string(deviceId); },
            [&] {
                if (!commands) return fail(E_POINTER, L"GetCommands: no place for the commands.");
                *commands = nullptr;
                // Set inside the lambda and tested after it, because a return in there would leave
                // just the lambda and not the method.
                bool seen = false;
                IOrvoCollectionPtr copies;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    model::MdmWorld& mdm = model::mdmOf(world);
                    seen = mdm.deviceSeenBy(server.ref, deviceId) != nullptr;
                    // Indexed only for a device that was seen, so a query for an unknown id does
                    // not add an entry to the command map.
                    if (seen) copies = model::collectionOfCopies(mdm.commands[deviceId]);
                });
                if (!seen) return fail(DISP_E_BADINDEX, L"GetCommands: no device " + std::to_wstring(deviceId) + L".");
                *commands = copies.Detach();
                return S_OK;
            });
    }

    // Adds a command to a device, or replaces the one it already has under the same GUID. The
    // device must be seen by the server and must support the type.
    HRESULT raw_PostCommand(LONG deviceId, BSTR guid, BSTR type, IOrvoParams*, LONG deliverFlags,
                            LONG processFlags) override {
        // The strings are copied here because both the journal text and the work need them. A null
        // BSTR becomes empty text.
        const std::wstring guidText = guid ? guid : L"", typeText = type ? type : L"";
        return call(
            "PostCommand",
            [&] {
                return "device=" + std::to_string(deviceId) + " guid=" + qcom::toUtf8(guidText) +
                       " type=" + qcom::toUtf8(typeText) + " deliver=" + std::to_string(deliverFlags) +
                       " process=" + std::to_string(processFlags);
            },
            [&] {
                // These carry a failure out of the lambda, whose plain `return` ends the lambda
                // alone. The last line of the method turns them into the error.
                HRESULT hr = S_OK;
                std::wstring why;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    model::MdmWorld& mdm = model::mdmOf(world);
                    const model::RecordPtr device = mdm.deviceSeenBy(server.ref, deviceId);
                    if (!device) {
                        hr = DISP_E_BADINDEX, why = L"PostCommand: no device " + std::to_wstring(deviceId) + L".";
                        return;
                    }
                    const _variant_t& mask = (*device)[*model::deviceSchema().slotOf(L"Dev_SupportedCmds")];
                    _variant_t bits;
                    // A device without a usable mask supports nothing, so every type is refused
                    // for it.
                    const LONGLONG supported =
                        mask.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&bits, &mask, 0, VT_I8)) ? bits.llVal : 0;
                    // One shared bit is enough. With flag 4, a mask of 6 (binary 110) passes and a
                    // mask of 3 (binary 011) does not. A type the library lacks has flag 0 and
                    // fails for any mask.
                    if ((flagOfType(mdm.commandsLibrary, typeText) & supported) == 0) {
                        hr = E_INVALIDARG, why = L"PostCommand: the device does not support \"" + typeText + L"\".";
                        return;
                    }
                    // The counter moves only when the caller gave no GUID and the checks above
                    // have passed, so refused commands leave no gaps in the numbering.
                    const std::wstring given = guidText.empty() ? postedGuid(++mdm.postedCommands) : guidText;
                    // The container is new, so the stored command shares nothing with what the
                    // caller passed.
                    IOrvoParamsPtr command = newParams();
                    command->PutItem(L"TQMDM_CMD_GUID", _variant_t(given.c_str()));
                    command->PutItem(L"TQMDM_CMD_TYPE", _variant_t(typeText.c_str()));
                    command->PutItem(L"TQMDM_CMD_MDM_PROTOCOLS",
                                     (*device)[*model::deviceSchema().slotOf(L"Dev_ProtocolId")]);
                    // Flags are bits: kept as the 32 bits posted, as the server hands them out.
                    command->PutItem(L"TQMDM_CMD_PROCESSFLAGS",
                                     _variant_t(static_cast<uint32_t>(processFlags), VT_UI4));
                    // A posted command starts with status 0 and an empty result. Posting again
                    // under the same GUID resets both, since the whole container is replaced.
                    command->PutItem(L"TQMDM_CMD_STATUS", _variant_t(LONG(0), VT_I4));
                    command->PutItem(L"TQMDM_CMD_RESULT_INFO", _variant_t(L""));
                    auto& held = mdm.commands[deviceId];
                    // Replaces in place only when the command found belongs to this device, which
                    // keeps its position in the list. In the other cases the command is appended.
                    // findCommand merely reads the map, so `held` stays valid across the call.
                    if (const auto old = findCommand(mdm, server.ref, given); old && old->first == deviceId)
                        held[old->second] = _variant_t(command);
                    else
                        held.push_back(_variant_t(command));
                });
                return FAILED(hr) ? fail(hr, why) : S_OK;
            });
    }

    // Does the same as raw_DeleteCommand: the command leaves the device's list. The two differ
    // only in the method name given to the journal and in errors.
    HRESULT raw_RecallCommand(BSTR guid, VARIANT_BOOL* recalled) override {
        return takeCommand("RecallCommand", guid, recalled);
    }

    HRESULT raw_DeleteCommand(BSTR guid, VARIANT_BOOL* deleted) override {
        return takeCommand("DeleteCommand", guid, deleted);
    }

    HRESULT raw_DeleteDevice(LONG deviceId) override {
        return call(
            "DeleteDevice", [&] { return "device=" + std::to_string(deviceId); },
            [&] {
                bool removed = false;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    removed = model::mdmOf(world).removeDevice(server.ref, deviceId);
                });
                // An unknown device gives S_FALSE, which passes a FAILED test. A caller who needs
                // to know whether a device was removed has to compare with S_OK.
                return removed ? S_OK : S_FALSE;
            });
    }

    HRESULT raw_GetJournalRecords(LONG deviceId, IOrvoCollection** journal) override {
        return call(
            "GetJournalRecords", [&] { return "device=" + std::to_string(deviceId); },
            [&] {
                if (!journal) return fail(E_POINTER, L"GetJournalRecords: no place for the journal.");
                *journal = nullptr;
                bool seen = false;
                _variant_t copy;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    model::MdmWorld& mdm = model::mdmOf(world);
                    seen = mdm.deviceSeenBy(server.ref, deviceId) != nullptr;
                    // Uses find rather than indexing, so asking for a device without a journal
                    // does not create one.
                    const auto found = mdm.journals.find(deviceId);
                    if (seen && found != mdm.journals.end()) copy = deepCopy(found->second);
                });
                if (!seen)
                    return fail(DISP_E_BADINDEX, L"GetJournalRecords: no device " + std::to_wstring(deviceId) + L".");
                // Stays null when the device is seen but has no journal. The caller then gets S_OK
                // with a null pointer, and should be ready for both.
                IOrvoCollectionPtr out;
                if (copy.vt == VT_DISPATCH) out = copy;
                *journal = out.Detach();
                return S_OK;
            });
    }

    // Stores a new package for the bound server and returns its id. Protocol, delivery type and
    // hours are stored as given, and the id is written into the link.
    HRESULT raw_CreateEnrollmentPackage(VARIANT* owner, LONG protocol, LONG deliveryType, LONG liveHours,
                                        BSTR linkTemplate, LONGLONG* id) override {
        const std::wstring link = linkTemplate ? linkTemplate : L"";
        return call(
            "CreateEnrollmentPackage",
            [&] {
                return "owner=" + (owner ? detail::describe(*owner) : std::string("null")) +
                       " protocol=" + std::to_string(protocol) + " delivery=" + std::to_string(deliveryType) +
                       " live=" + std::to_string(liveHours) + " link=" + qcom::toUtf8(link);
            },
            [&] {
                if (!id) return fail(E_POINTER, L"CreateEnrollmentPackage: no place for the id.");
                *id = 0;
                if (!isNoOne(owner)) return fail(E_INVALIDARG, L"CreateEnrollmentPackage: the owner is not null.");
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    model::MdmWorld& mdm = model::mdmOf(world);
                    auto& packages = mdm.of(server.ref).packages;
                    // The id must be new among the packages of all servers, not just this one, so
                    // the counter is raised past each id already held. With the counter at 5 and
                    // packages 3 and 9 present, the new id is 10.
                    LONGLONG next = mdm.nextPackageId;
                    for (const auto& [vs, data] : mdm.servers)
                        for (const auto& package : data.packages) next = std::max(next, packageIdOf(package) + 1);
                    // Moved on before the package is stored, so a failure later on skips an id
                    // instead of giving the same one twice.
                    mdm.nextPackageId = next + 1;
                    // The time remaining starts at the hours to live. A package made with 24 is
                    // alive, while one made with 0 or less counts as expired at once, as
                    // packageState tests for a remaining time above 0.
                    IOrvoParamsPtr package = newParams();
                    package->PutItem(L"TQMDM_ENR_PKG_ID", _variant_t(next));
                    package->PutItem(L"TQMDM_ENR_PKG_MDM_PROTOCOL", _variant_t(protocol, VT_I4));
                    package->PutItem(L"TQMDM_ENR_PKG_DELIVERY_TYPE", _variant_t(deliveryType, VT_I4));
                    package->PutItem(L"TQMDM_ENR_PKG_STATE", _variant_t(LONG(1), VT_I4));
                    package->PutItem(L"TQMDM_ENR_PKG_LIVE_TIME", _variant_t(liveHours, VT_I4));
                    package->PutItem(L"TQMDM_ENR_PKG_UNIFIED_URL",
                                     _variant_t(withEachPlaceholder(link, std::to_wstring(next)).c_str()));
                    package->PutItem(L"TQMDM_ENR_PKG_REMAINING_TIME", _variant_t(liveHours, VT_I4));
                    package->PutItem(L"TQMDM_ENR_PKG_PWD", _variant_t(L""));
                    // The last change to the list, made when all items are in place, so a failure
                    // while filling the container stores no package.
                    packages.push_back(_variant_t(package));
                    *id = next;
                });
                return S_OK;
            });
    }

    HRESULT raw_DeleteEnrollmentPackage(LONGLONG id) override {
        return call(
            "DeleteEnrollmentPackage", [&] { return "id=" + std::to_string(id); },
            [&] {
                bool found = false;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    // Only packages of the bound server are searched; an id that belongs to
                    // another server is reported as not found.
                    auto& packages = model::mdmOf(world).of(server.ref).packages;
                    const auto at = std::find_if(packages.begin(), packages.end(),
                                                 [&](const _variant_t& p) { return packageIdOf(p) == id; });
                    found = at != packages.end();
                    if (found) packages.erase(at);
                });
                return found ? S_OK
                             : fail(DISP_E_BADINDEX,
                                    L"DeleteEnrollmentPackage: no package " + std::to_wstring(id) + L".");
            });
    }

    // Returns the picture as PNG bytes in a byte array. The text is encoded as UTF-8, so how much
    // fits depends on its bytes and not on its characters.
    HRESULT raw_GenerateQRCode(BSTR text, LONG side, LONG level, VARIANT* image) override {
        const std::wstring content = text ? text : L"";
        return call(
            "GenerateQRCode",
            [&] {
                return "text=" + qcom::toUtf8(content) + " side=" + std::to_string(side) +
                       " level=" + std::to_string(level);
            },
            [&] {
                if (!image) return fail(E_POINTER, L"GenerateQRCode: no place for the image.");
                // Set to empty before the work, so that a failing call leaves the caller a valid
                // variant to clear.
                VariantInit(image);
                withServer([](model::World&, model::Server&, const ProxyState&) {});  // bound and answering
                const auto png = qrCodePng(qcom::toUtf8(content), side, level);
                // The result is empty when no picture could be made, and this is reported as a bad
                // argument.
                if (!png) return fail(E_INVALIDARG, L"GenerateQRCode: the text does not fit a QR code.");
                _variant_t bytes = qcom::makeByteArray(png->data(), png->size());
                *image = bytes.Detach();
                return S_OK;
            });
    }

    // Tells which file a device should fetch for a package. An unknown or expired package is not
    // an error here: the call succeeds and the status item in the answer carries the outcome.
    HRESULT raw_GetEnrollmentPackageFileInfo(BSTR packageId, BSTR userAgent, BSTR packageType,
                                             IOrvoParams** info) override {
        const std::wstring idText = packageId ? packageId : L"", agent = userAgent ? userAgent : L"",
                           type = packageType ? packageType : L"";
        return call(
            "GetEnrollmentPackageFileInfo",
            [&] {
                return "package=" + qcom::toUtf8(idText) + " agent=" + qcom::toUtf8(agent) +
                       " type=" + qcom::toUtf8(type);
            },
            [&] {
                if (!info) return fail(E_POINTER, L"GetEnrollmentPackageFileInfo: no place for the answer.");
                *info = nullptr;
                // The id arrives as text and is checked strictly. Text that is not a plain number
                // gives an error, unlike a number that no package has, which gives status 0.
                const auto id = strictPackageId(idText);
                if (!id) return fail(E_INVALIDARG, L"GetEnrollmentPackageFileInfo: no package id.");
                IOrvoParamsPtr answer = newParams();
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    const model::MdmWorld& mdm = model::mdmOf(world);
                    // The model is const here and the lookup uses find, so a server without any
                    // packages does not gain an entry through a query. It counts as having no such
                    // package.
                    const auto found = mdm.servers.find(server.ref.vsId);
                    const PackageState state =
                        found == mdm.servers.end() ? PackageState::Unknown : packageState(found->second.packages, *id);
                    // The file list belongs to the model, so the answer is filled inside the
                    // lambda, while the list and the pointer into it can still be used.
                    describeFiles(state, pickedFile(mdm.enrollmentFiles, agent, type), mdm.enrollmentFiles, answer);
                });
                *info = answer.Detach();
                return S_OK;
            });
    }

    // Returns part of a file's bytes, for a caller that fetches the file piece by piece. Package
    // and type are checked again for each piece, so a package that expires during a download stops
    // it.
    HRESULT raw_GetEnrollmentPackageFileData(BSTR packageId, BSTR fileType, LONGLONG position, LONG count,
                                             VARIANT* chunk) override {
        const std::wstring idText = packageId ? packageId : L"", type = fileType ? fileType : L"";
        return call(
            "GetEnrollmentPackageFileData",
            [&] {
                return "package=" + qcom::toUtf8(idText) + " type=" + qcom::toUtf8(type) +
                       " position=" + std::to_string(position) + " count=" + std::to_string(count);
            },
            [&] {
                if (!chunk) return fail(E_POINTER, L"GetEnrollmentPackageFileData: no place for the chunk.");
                VariantInit(chunk);
                const auto id = strictPackageId(idText);
                if (!id) return fail(E_INVALIDARG, L"GetEnrollmentPackageFileData: no package id.");
                PackageState state = PackageState::Unknown;
                // A copy, not a pointer, because the file is used after withServer has ended.
                std::optional<model::EnrollmentFile> file;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    const model::MdmWorld& mdm = model::mdmOf(world);
                    const auto found = mdm.servers.find(server.ref.vsId);
                    if (found != mdm.servers.end()) state = packageState(found->second.packages, *id);
                    // The agent is left empty: this call needs a type, and an empty type is
                    // refused below whatever was picked.
                    if (const auto* picked = pickedFile(mdm.enrollmentFiles, L"", type)) file = *picked;
                });
                // Tested before the expiry, so an expired package asked for with an unknown type
                // gives DISP_E_BADINDEX and not E_ACCESSDENIED.
                if (state == PackageState::Unknown || type.empty() || !file)
                    return fail(DISP_E_BADINDEX, L"GetEnrollmentPackageFileData: no such package or file type.");
                if (state == PackageState::Expired)
                    return fail(E_ACCESSDENIED, L"GetEnrollmentPackageFileData: the package has expired.");
                // The bytes are made outside the world's lock: they depend on the file and position alone.
                const LONG seed = file->byteSeed;
                // The function receives the start within the file and the number of bytes, so a
                // piece does not depend on those fetched before it.
                const HRESULT hr = byteChunk(
                    file->size, position, count,
                    [seed](uint8_t* out, LONGLONG from, size_t n) { fillPackageBytes(seed, from, out, n); }, chunk);
                // A success code is passed on as it came, since byteChunk may have one other than
                // S_OK; only failures get the message.
                return FAILED(hr) ? fail(hr, L"GetEnrollmentPackageFileData: invalid position or count.") : hr;
            });
    }

private:
    // The file information's answer for the package's state and the file picked (or none).
    static void describeFiles(PackageState state, const model::EnrollmentFile* picked,
                              const std::vector<model::EnrollmentFile>& files, IOrvoParamsPtr& answer) {
        // Sets the item that callers look at first. Values used below: 0 unknown package, 1 choose
        // from the list of types, 2 expired, 3 file found.
        const auto status = [&](LONG value) {
            answer->PutItem(L"TQMDM_ENR_PKG_FILE_STATUS", _variant_t(value, VT_I4));
        };
        // For an unknown or expired package the status is the whole answer; no file or type is
        // named.
        if (state != PackageState::Alive) return status(state == PackageState::Expired ? 2 : 0);
        if (picked) {
            // A type, size and extension are given for the picked file. The type is the one to
            // pass on to raw_GetEnrollmentPackageFileData.
            IOrvoParamsPtr info = newParams();
            info->PutItem(L"TQMDM_ENR_PKG_FILE_TYPE", _variant_t(picked->type.c_str()));
            info->PutItem(L"TQMDM_ENR_PKG_FILE_SIZE", _variant_t(picked->size, VT_I4));
            info->PutItem(L"TQMDM_ENR_PKG_FILE_EXT", _variant_t(picked->ext.c_str()));
            status(3);
            answer->PutItem(L"TQMDM_ENR_PKG_FILE_INFO", _variant_t(info));
            return;
        }
        // No file matched, so the answer lists every type with its display name, in the order of
        // the model's list, and the caller can ask again with one of them.
        IOrvoCollectionPtr types = newCollection();
        types->SetSize(LONG(files.size()));
        for (size_t i = 0; i < files.size(); ++i) {
            IOrvoParamsPtr row = newParams();
            row->PutItem(L"TQMDM_ENR_PKG_FILE_TYPE", _variant_t(files[i].type.c_str()));
            row->PutItem(L"TQMDM_ENR_PKG_FILE_TYPE_DN", _variant_t(files[i].displayName.c_str()));
            types->SetAt(LONG(i), _variant_t(row));
        }
        status(1);
        answer->PutItem(L"TQMDM_ENR_PKG_FILE_TYPE_LIST", _variant_t(types));
    }

    // Removes the command of that GUID from the device of the server that holds it; true when one did.
    HRESULT takeCommand(const char* method, BSTR guid, VARIANT_BOOL* taken) {
        // Copied before the call, as both the journal text and the search use it; null becomes
        // empty text.
        const std::wstring guidText = guid ? guid : L"";
        return call(
            method, [&] { return "guid=" + qcom::toUtf8(guidText); },
            [&] {
                if (!taken) return fail(E_POINTER, qcom::fromUtf8(method) + L": no place for the answer.");
                *taken = VARIANT_FALSE;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    model::MdmWorld& mdm = model::mdmOf(world);
                    const auto found = findCommand(mdm, server.ref, guidText);
                    // Not finding the command is a normal outcome: the method returns S_OK and the
                    // answer stays VARIANT_FALSE.
                    if (!found) return;
                    auto& held = mdm.commands[found->first];
                    // The position is valid because it was found in this same lambda and the list
                    // has not changed since.
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(found->second));
                    *taken = VARIANT_TRUE;
                });
                return S_OK;
            });
    }
};

}  // namespace

// Each call makes a new object without state of its own; devices, commands and packages live in
// the model.
IUnknownPtr newUserDevices() { return IUnknownPtr(qcom::makeObject<OrvoUserDevices>()); }

}  // namespace orvoaut
