/*
 * Answers a user search over COM: the filter text is parsed, the records the bound server may see
 * are fetched from the model, and the shared search helpers match, sort and wrap them. Only the
 * fetch runs inside withServer; the matching and sorting work afterwards on the local list.
 */
#include "orvoaut/MdmData.h"
#include "orvoaut/ServerClasses.h"
#include "orvoaut/ServerObject.h"

namespace orvoaut {
namespace {

class OrvoUserList : public BoundObject<IOrvoUserList> {
public:
    OrvoUserList() : BoundObject("orvoaut.OrvoUserList") {}

    HRESULT raw_FindUsers(BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                          IOrvoResultSet** found) override {
        const std::wstring text = qcom::bstrText(filterText);
        return call(
            "FindUsers", [&] { return "filter=" + qcom::toUtf8(text); },
            [&] {
                if (!found) return fail(E_POINTER, L"FindUsers: no place for the result.");
                *found = nullptr;
                const auto& schema = model::userListSchema();
                // Parsed ahead of withServer, so a malformed filter raises E_INVALIDARG before any
                // record is fetched.
                const Filter filter = searchFilter("FindUsers", text, schema);
                std::vector<model::RecordPtr> entries;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    entries = model::mdmOf(world).userListSeenBy(server.ref);
                });
                *found = searchResult(filter, entries, schema, fields, order).Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newUserList() { return IUnknownPtr(qcom::makeObject<OrvoUserList>()); }

}  // namespace orvoaut
