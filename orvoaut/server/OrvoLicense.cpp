/*
 * Answers a licence query for the server the object is bound to. The record pointers are gathered
 * through withServer; sorting them and building the result set follow on that local list, after
 * withServer has returned.
 */
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

class OrvoLicense : public BoundObject<IOrvoLicense> {
public:
    OrvoLicense() : BoundObject("orvoaut.OrvoLicense") {}

    HRESULT raw_FindLicenses(IOrvoCollection* fields, IOrvoCollection* order, IOrvoParams*,
                             IOrvoResultSet** found) override {
        return call(
            "FindLicenses", [] { return std::string(); },
            [&] {
                // Refused before any server data is read, as the result could not be handed back.
                if (!found) return fail(E_POINTER, L"FindLicenses: no place for the result.");
                *found = nullptr;
                const std::vector<std::wstring> names = namesOf(fields);
                // The call's own list: sortRecords reorders these pointers, not the server's.
                std::vector<model::RecordPtr> records;
                withServer([&](model::World&, model::Server& server, const ProxyState&) { records = server.licences; });
                sortRecords(records, model::licenceSchema(), order);
                *found = newRecordResultSet(std::move(records), model::licenceSchema(), names).Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newLicense() { return IUnknownPtr(qcom::makeObject<OrvoLicense>()); }

}  // namespace orvoaut
