#include "orvoaut/testing/ServerControl.h"

#include <algorithm>

#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
// The loop does not stop at the first match, so logins that differ only in letter case all get the
// password.
bool setUserPassword(const std::wstring& login, const std::wstring& password) {
    bool found = false;
    model::withWorld([&](model::World& world) {
        for (auto& user : world.users)
            if (lowerCase(user.login) == lowerCase(login)) {
                user.password = password;
                found = true;
            }
    });
    return found;
}

void setServerVersion(LONG version) {
    model::withWorld([&](model::World& world) { world.version = version; });
}

void setServerAnswering(bool answering) {
    model::withWorld([&](model::World& world) { world.answering = answering; });
}

void reloadServerData() { model::unloadWorld(); }

void replaceMainHosts(int count) {
    model::withWorld([&](model::World& world) {
        // The source is the current host list, not the seed files: a second call copies hosts
        // already renamed, so "pc-0" can become "pc-0-0". When the list is empty nothing changes,
        // not even hostsVersion.
        const std::vector<model::RecordPtr> seed = world.main.hosts;
        if (seed.empty()) return;
        const auto& schema = model::hostSchema();
        const size_t nameSlot = *schema.slotOf(L"TQHST_WKS_HOSTNAME");
        const size_t dnSlot = *schema.slotOf(L"TQHST_WKS_DN");
        std::vector<model::RecordPtr> hosts;
        // A negative count would turn into a huge size_t, so it is clamped to 0; the loop then
        // makes nothing and the list ends up empty.
        hosts.reserve(size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            // Sources are taken in turn: with 3 hosts, i = 4 copies host 1 and adds "-4" to its
            // name and DN.
            auto record = std::make_shared<model::Record>(*seed[size_t(i) % seed.size()]);
            const std::wstring suffix = L"-" + std::to_wstring(i);
            (*record)[nameSlot] = _variant_t(model::slotText(*record, nameSlot) + suffix);
            (*record)[dnSlot] = _variant_t(model::slotText(*record, dnSlot) + suffix);
            hosts.push_back(std::move(record));
        }
        world.main.hosts = std::move(hosts);
        ++world.main.hostsVersion;
    });
}

bool setMainHostStatusMask(const std::wstring& hostName, uint32_t mask) {
    bool found = false;
    model::withWorld([&](model::World& world) {
        const auto& schema = model::hostSchema();
        const size_t nameSlot = *schema.slotOf(L"TQHST_WKS_HOSTNAME");
        const size_t maskSlot = *schema.slotOf(L"TQHST_WKS_STATUS_MASK");
        for (auto& host : world.main.hosts) {
            if (lowerCase(model::slotText(*host, nameSlot)) != lowerCase(hostName)) continue;
            // A changed copy: records already handed out keep what they held.
            auto changed = std::make_shared<model::Record>(*host);
            (*changed)[maskSlot] = _variant_t(mask, VT_UI4);
            host = std::move(changed);
            found = true;
        }
        // Raised once however many hosts matched, and not at all when none did.
        if (found) ++world.main.hostsVersion;
    });
    return found;
}

void replaceMainDevices(int count) {
    // Hosts must come first, because device i's recovery code goes into the settings of host i.
    replaceMainHosts(count);
    model::withWorld([&](model::World& world) { model::replaceMainDevicesIn(world, count); });
}

void setNextPackageId(LONGLONG id) {
    model::withWorld([&](model::World& world) { model::mdmOf(world).nextPackageId = id; });
}

bool setEnrollmentFileSize(const std::wstring& type, LONG size) {
    bool found = false;
    model::withWorld([&](model::World& world) {
        for (auto& file : model::mdmOf(world).enrollmentFiles)
            if (lowerCase(file.type) == lowerCase(type)) file.size = size, found = true;
    });
    return found;
}

void dropCommandsLibrary(bool asNull) {
    model::withWorld([&](model::World& world) {
        // VT_NULL is set by hand because a default _variant_t is VT_EMPTY.
        _variant_t none;
        none.vt = VT_NULL;
        model::mdmOf(world).commandsLibrary = asNull ? none : _variant_t(model::collectionOfCopies({}));
    });
}

}  // namespace orvoaut
