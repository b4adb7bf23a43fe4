#pragma once
// IOrvoUsers ("orvoaut.OrvoUsers"): the server's user accounts.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoUsers;
QCOM_SMARTPTR_TYPEDEF(IOrvoUsers);

struct IOrvoUsers : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x06}};

    // Changes the user's password. E_ACCESSDENIED when `oldPassword` is not the current one (an account
    // without a password refuses every change), E_INVALIDARG for an empty new password or an unknown user.
    virtual HRESULT raw_ChangeUserPassword(LONG userId, BSTR oldPassword, BSTR newPassword) = 0;
    // A new collection of the server's mobile-device users, each a container of TQSPL_USER_ID (VT_I4),
    // TQSPL_USER_NAME, TQSPL_USER_FULL_NAME, TQSPL_USER_DESCRIPTION and TQSPL_USER_ENABLED (VT_BOOL).
    virtual HRESULT raw_GetUsers(IOrvoCollection** users) = 0;

    inline void ChangeUserPassword(LONG userId, const _bstr_t& oldPassword, const _bstr_t& newPassword) {
        qcom::checkCall(raw_ChangeUserPassword(userId, oldPassword.GetBSTR(), newPassword.GetBSTR()), this, iid);
    }
    inline IOrvoCollectionPtr GetUsers() {
        IOrvoCollectionPtr users;
        qcom::checkCall(raw_GetUsers(&users), this, iid);
        return users;
    }
};
