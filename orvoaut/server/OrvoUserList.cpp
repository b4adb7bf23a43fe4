/*
 * Answers user searches by handing the filter, fields and order to the inherited search, together
 * with the user list schema and a callback that supplies the rows.
 */
#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

class OrvoUserList : public BoundObject<IOrvoUserList> {
public:
    OrvoUserList() : BoundObject("orvoaut.OrvoUserList") {}

    HRESULT raw_FindUsers(BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                          IOrvoResultSet** found) override {
        return search("FindUsers", filterText, fields, order, found, model::userListSchema(),
                      [](model::World& world, model::Server& server, const Filter&) {
                          // The rows depend on server.ref alone; the filter passed to this
                          // callback goes unused.
                          return model::mdmOf(world).userListSeenBy(server.ref);
                      });
    }
};

}  // namespace

IUnknownPtr newUserList() { return IUnknownPtr(qcom::makeObject<OrvoUserList>()); }

}  // namespace orvoaut
