/*
 * Reports a server's packages and their executables as containers, and an executable's content as
 * chunks of bytes. The listing methods share one path: inside withServer they copy record pointers
 * out of the server's work data, and once it has returned they turn each record into an item
 * container and gather those in a collection. Content takes another path: only its total size is
 * looked up, and the bytes are computed from the id and the position. Out parameters are checked
 * and cleared before the lookup, so a failed lookup leaves them empty.
 */
#include "orvoaut/server/ByteChunks.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"
#include "orvoaut/server/WorkData.h"

namespace orvoaut {
namespace {

// A new container with every item the record holds.
IOrvoParamsPtr paramsOfRecord(const model::Record& record) {
    // Record values lie in schema order, so index i means the same item in both. With names A, B,
    // C and an empty B, present becomes A, C and B is not asked for; a VT_NULL value still counts
    // as present.
    const model::Schema& schema = model::packageSchema();
    std::vector<std::wstring> present;
    for (size_t i = 0; i < schema.names.size(); ++i)
        if (record[i].vt != VT_EMPTY) present.push_back(schema.names[i]);
    return paramsOf(record, schema, present);
}

IOrvoCollectionPtr collectionOf(const std::vector<model::RecordPtr>& records) {
    IOrvoCollectionPtr out = newCollection();
    // Sized once, then filled by position. No records give a collection of size 0, not a null
    // pointer.
    out->SetSize(LONG(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
        out->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(paramsOfRecord(*records[i]))));
    return out;
}

class OrvoPackages : public BoundObject<IOrvoPackages> {
public:
    OrvoPackages() : BoundObject("orvoaut.OrvoPackages") {}

    HRESULT raw_GetPackages(IOrvoCollection** packages) override {
        return call(
            "GetPackages", [] { return std::string(); },
            [&] {
                if (!packages) return fail(E_POINTER, L"GetPackages: no place for the result.");
                *packages = nullptr;
                std::vector<model::RecordPtr> records;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    for (const auto& p : model::workOf(server).packages) records.push_back(p.record);
                });
                *packages = collectionOf(records).Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetPackageInfo(LONG packageId, IOrvoParams** info) override {
        return call(
            "GetPackageInfo", [&] { return "id=" + std::to_string(packageId); },
            [&] {
                if (!info) return fail(E_POINTER, L"GetPackageInfo: no place for the result.");
                *info = nullptr;
                // Stays null when no id matches, which the check after withServer takes as not
                // found.
                model::RecordPtr record;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    for (const auto& p : model::workOf(server).packages)
                        if (p.id == packageId) record = p.record;
                });
                if (!record) raise(ORVO_E_NOT_FOUND, L"The server has no package " + std::to_wstring(packageId) + L".");
                *info = paramsOfRecord(*record).Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetExecutablePackages(LONG packageId, IOrvoCollection** executables) override {
        return call(
            "GetExecutablePackages", [&] { return "id=" + std::to_string(packageId); },
            [&] {
                if (!executables) return fail(E_POINTER, L"GetExecutablePackages: no place for the result.");
                *executables = nullptr;
                std::vector<model::RecordPtr> records;
                // -1 asks for the executables of all packages and counts as found from the start,
                // so a server without packages gives an empty collection instead of an error.
                bool found = packageId == -1;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    for (const auto& p : model::workOf(server).packages) {
                        if (packageId != -1 && p.id != packageId) continue;
                        // Set for the package, not for its executables: a known package that has
                        // none gives an empty collection. For id 7 among packages 3 and 7, package
                        // 3 is skipped above and only 7 gets here.
                        found = true;
                        for (const auto& e : p.executables) records.push_back(e.record);
                    }
                });
                if (!found) raise(ORVO_E_NOT_FOUND, L"The server has no package " + std::to_wstring(packageId) + L".");
                *executables = collectionOf(records).Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetExecutablePkgData(LONG execId, LONG start, LONG size, VARIANT* chunk) override {
        return call(
            "GetExecutablePkgData",
            [&] {
                return "id=" + std::to_string(execId) + " start=" + std::to_string(start) +
                       " size=" + std::to_string(size);
            },
            [&] {
                if (!chunk) return fail(E_POINTER, L"GetExecutablePkgData: no place for the result.");
                // VariantInit frees nothing, so the caller must pass a variant that owns no value.
                VariantInit(chunk);
                // -1 marks an unknown id, so that an executable of size 0 still counts as found.
                LONGLONG total = -1;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    if (const auto* e = model::workOf(server).executable(execId)) total = e->size;
                });
                if (total < 0)
                    raise(ORVO_E_NOT_FOUND, L"The server has no executable package " + std::to_wstring(execId) + L".");
                // The bytes are made outside the world's lock: they depend on the id and position alone.
                const HRESULT hr = byteChunk(
                    total, start, size,
                    [execId](uint8_t* out, LONGLONG from, size_t n) { fillPackageBytes(execId, from, out, n); }, chunk);
                // Success codes of byteChunk pass through unchanged; a failure goes through fail
                // so that the caller gets a description with it.
                return FAILED(hr) ? fail(hr, L"GetExecutablePkgData: invalid start or size.") : hr;
            });
    }
};

}  // namespace

IUnknownPtr newPackages() { return IUnknownPtr(qcom::makeObject<OrvoPackages>()); }

}  // namespace orvoaut
