/*
 * Serves a server's devices, the MDM command library and the enrollment packages as automation
 * containers. Methods check their out pointer and clear it first, then gather data inside
 * withServer from the world's MDM data, narrowed to what the bound server sees where devices or
 * packages are concerned. Collections are built in a local smart pointer and detached into the out
 * parameter at the end, so a failure on the way leaves the caller with null. The library and
 * package methods hand out copies, so callers can change what they get without touching the model.
 */
#include "orvoaut/Containers.h"
#include "orvoaut/DeepCopy.h"
#include "orvoaut/MdmData.h"
#include "orvoaut/ServerClasses.h"
#include "orvoaut/ServerObject.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace {

// A null pointer, VT_NULL and VT_EMPTY all count as no one. GetDevices takes that as every owner,
// while GetEnrollmentPackages accepts nothing else.
bool isNoOne(const VARIANT* value) { return !value || value->vt == VT_NULL || value->vt == VT_EMPTY; }

// The device as the device listing gives it: the TQMDM_DEVICE_* names of its attributes.
IOrvoParamsPtr listedDevice(const model::Record& device) {
    // The left name is the item the caller sees, the right one the attribute read from the record.
    // Each right name must exist in the device schema, because the slot lookup below is
    // dereferenced without a test.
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
    // A new name is appended to the container, so the order of kNames is also the order in which
    // callers enumerate the items.
    for (const auto& [listed, attribute] : kNames) params->PutItem(listed, device[*schema.slotOf(attribute)]);
    return params;
}

// The item's TQMDM_CMD_FLAG as 64 bits; E_INVALIDARG when the item has none.
LONGLONG commandFlag(const _variant_t& item) {
    IOrvoParamsPtr command;
    // Only a VT_DISPATCH item is converted; any other type leaves command null and raises
    // E_INVALIDARG on the next line.
    if (item.vt == VT_DISPATCH) command = item;
    if (!command) raise(E_INVALIDARG, L"GetDecipheredCommandList: a library item is not a container.");
    const _variant_t flag = command->GetItem(L"TQMDM_CMD_FLAG");
    _variant_t bits;
    // GetItem gives VT_EMPTY for a missing name, and VariantChangeType would turn that into 0, so
    // emptiness needs its own test. Convertible types pass: the text "12" becomes 12.
    if (flag.vt == VT_EMPTY || FAILED(VariantChangeType(&bits, &flag, 0, VT_I8)))
        raise(E_INVALIDARG, L"GetDecipheredCommandList: a library item has no integer TQMDM_CMD_FLAG.");
    return bits.llVal;
}

class OrvoUserDevices : public BoundObject<IOrvoUserDevices> {
public:
    OrvoUserDevices() : BoundObject("orvoaut.OrvoUserDevices") {}

    HRESULT raw_GetDevices(VARIANT* user, IOrvoCollection** devices) override {
        return call(
            "GetDevices", [&] { return "user=" + (user ? detail::describe(*user) : std::string("null")); },
            [&] {
                if (!devices) return fail(E_POINTER, L"GetDevices: no place for the devices.");
                *devices = nullptr;
                const bool everyone = isNoOne(user);
                // The type is checked before readByteArray runs, so a user given as a number or
                // text is refused with E_INVALIDARG.
                if (!everyone && user->vt != (VT_ARRAY | VT_UI1))
                    return fail(E_INVALIDARG, L"GetDevices: the user is neither null nor id bytes.");
                const std::vector<uint8_t> owner = everyone ? std::vector<uint8_t>() : qcom::readByteArray(*user);
                const size_t ownerSlot = *model::deviceSchema().slotOf(L"OwnerBinId");
                IOrvoCollectionPtr out = newCollection();
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    for (const auto& device : model::mdmOf(world).devicesSeenBy(server.ref)) {
                        const VARIANT& bytes = (*device)[ownerSlot];
                        // With a user given, a device is skipped if its owner id is not a byte
                        // array or differs in length or in any byte. With everyone asked for, the
                        // owner is not looked at, so devices without one are listed too.
                        if (!everyone && (bytes.vt != (VT_ARRAY | VT_UI1) || qcom::readByteArray(bytes) != owner))
                            continue;
                        // Grows the collection by one and fills the new last place: with 2 devices
                        // listed, at is 2, the size becomes 3 and the device goes to index 2.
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
        // The callback supplies the same devices GetDevices starts from, those seen by the bound
        // server.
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
                // Stays null when the server sees no device with this id; that is reported as
                // DISP_E_BADINDEX after withServer returns.
                model::RecordPtr device;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    device = model::mdmOf(world).deviceSeenBy(server.ref, deviceId);
                });
                if (!device)
                    return fail(DISP_E_BADINDEX, L"GetDeviceLatest: no device " + std::to_wstring(deviceId) + L".");
                _variant_t value;
                const VARIANT& stored = (*device)[*model::deviceSchema().slotOf(L"TQMDM_DEVICE_LATEST")];
                // A value that is empty or does not convert to 64 bits leaves *latest at 0 and the
                // call still succeeds, so 0 can also mean that nothing usable is stored.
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
                    // The copy is made inside the callback, while the world is at hand, and only
                    // the copy leaves it.
                    copy = deepCopy(model::mdmOf(world).commandsLibrary);
                });
                IOrvoCollectionPtr out;
                // A library that is not an object leaves out null, and the caller then gets a new
                // empty collection instead of a null pointer.
                if (copy.vt == VT_DISPATCH) out = copy;
                *library = (out ? out : newCollection()).Detach();
                return S_OK;
            });
    }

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
                    // One shared bit is enough: mask 6 keeps flags 2 and 12 but drops 8. A flag of
                    // 0 never matches, and mask 0 gives an empty list. An item without a usable
                    // flag raises, which fails the whole call instead of skipping that item.
                    if ((commandFlag(item) & mask) == 0) continue;
                    const LONG at = out->GetCount();
                    out->SetSize(at + 1);
                    // Copying the item keeps the result independent of the library the caller
                    // passed in.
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
                // Packages are not selected by owner: any actual owner value is refused, and the
                // answer below covers the server's whole package list.
                if (!isNoOne(owner)) return fail(E_INVALIDARG, L"GetEnrollmentPackages: the owner is not null.");
                IOrvoCollectionPtr copies;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    copies = model::collectionOfCopies(model::mdmOf(world).of(server.ref).packages);
                });
                *packages = copies.Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newUserDevices() { return IUnknownPtr(qcom::makeObject<OrvoUserDevices>()); }

}  // namespace orvoaut
