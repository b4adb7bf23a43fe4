/*
 * Changes a user's password and hands out the user list, both against the shared model that
 * withServer opens to a callback. A password change walks the world's users, while the list comes
 * from the MDM data kept for the bound server's ref.
 */
#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

class OrvoUsers : public BoundObject<IOrvoUsers> {
public:
    OrvoUsers() : BoundObject("orvoaut.OrvoUsers") {}

    // The passwords never reach the journal.
    HRESULT raw_ChangeUserPassword(LONG userId, BSTR oldPassword, BSTR newPassword) override {
        // The journal text is built from userId alone, which keeps both passwords out of it.
        return call(
            "ChangeUserPassword", [&] { return "userId=" + std::to_string(userId); },
            [&] {
                const std::wstring before = qcom::bstrText(oldPassword);
                const std::wstring after = qcom::bstrText(newPassword);
                if (after.empty()) return fail(E_INVALIDARG, L"ChangeUserPassword: the new password is empty.");
                withServer([&](model::World& world, model::Server&, const ProxyState&) {
                    for (auto& user : world.users) {
                        if (user.id != userId) continue;
                        // A user with no stored password is refused too, even when the old
                        // password given is empty.
                        if (!user.password || *user.password != before)
                            raise(E_ACCESSDENIED, L"ChangeUserPassword: the old password is wrong.");
                        user.password = after;
                        // Leaves the callback at the first matching id, so the raise below is
                        // reached when no user matched.
                        return;
                    }
                    raise(E_INVALIDARG,
                          L"ChangeUserPassword: the server has no user " + std::to_wstring(userId) + L".");
                });
                return S_OK;
            });
    }

    HRESULT raw_GetUsers(IOrvoCollection** users) override {
        return call(
            "GetUsers", [] { return std::string(); },
            [&] {
                if (!users) return fail(E_POINTER, L"GetUsers: no place for the users.");
                *users = nullptr;
                // Filled inside the callback and detached after it, so a raise in between leaves
                // *users null and the smart pointer releases the collection.
                IOrvoCollectionPtr copies;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    copies = model::collectionOfCopies(model::mdmOf(world).of(server.ref).users);
                });
                *users = copies.Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newUsers() { return IUnknownPtr(qcom::makeObject<OrvoUsers>()); }

}  // namespace orvoaut
