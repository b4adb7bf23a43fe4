#pragma once
// IOrvoUserList ("orvoaut.OrvoUserList"): the users and groups of users the administration server knows.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoUserList;
QCOM_SMARTPTR_TYPEDEF(IOrvoUserList);

struct IOrvoUserList : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x37, 0x01}};

    // The entries (users and groups; ul_bUser tells them apart) that match `filter` (FilterLanguage.h; null
    // or empty: all), each a container of the `fields` named (texts), ordered by the containers ("Name",
    // "Asc") of `order`. The main server lists the entries of every server, a virtual server its own. A
    // malformed filter, an unknown attribute or a sort by an unknown attribute is E_INVALIDARG.
    virtual HRESULT raw_FindUsers(BSTR filter, IOrvoCollection* fields, IOrvoCollection* order,
                                  IOrvoResultSet** found) = 0;

    inline IOrvoResultSetPtr FindUsers(const _bstr_t& filter, IOrvoCollection* fields, IOrvoCollection* order) {
        IOrvoResultSetPtr found;
        qcom::checkCall(raw_FindUsers(filter.GetBSTR(), fields, order, &found), this, iid);
        return found;
    }
};
