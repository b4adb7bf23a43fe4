#pragma once
// IOrvoHosts ("orvoaut.OrvoHosts"): the managed hosts of the bound server.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoHosts;
QCOM_SMARTPTR_TYPEDEF(IOrvoHosts);

struct IOrvoHosts : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x03}};

    // The hosts that match `filter` (the server filter language, see FilterLanguage.h; a null or empty
    // filter matches every host), each a container of the attributes named in `fields` (texts), ordered
    // by the containers ("Name", "Asc") of `order` (null or empty: the server's order). A malformed filter,
    // an unknown attribute or a sort by an unknown attribute is E_INVALIDARG with a description.
    virtual HRESULT raw_FindHosts(BSTR filter, IOrvoCollection* fields, IOrvoCollection* order,
                                  IOrvoResultSet** found) = 0;
    // A new container with the asked attributes of the host named (case-insensitive)
    // `hostName`; DISP_E_BADINDEX when the server has no such host.
    virtual HRESULT raw_GetHostInfo(BSTR hostName, IOrvoCollection* fields, IOrvoParams** info) = 0;
    // Removes the host from the server; DISP_E_BADINDEX when there is none.
    virtual HRESULT raw_DeleteHost(BSTR hostName) = 0;

    inline IOrvoResultSetPtr FindHosts(const _bstr_t& filter, IOrvoCollection* fields, IOrvoCollection* order) {
        IOrvoResultSetPtr found;
        qcom::checkCall(raw_FindHosts(filter.GetBSTR(), fields, order, &found), this, iid);
        return found;
    }
    inline IOrvoParamsPtr GetHostInfo(const _bstr_t& hostName, IOrvoCollection* fields) {
        IOrvoParamsPtr info;
        qcom::checkCall(raw_GetHostInfo(hostName.GetBSTR(), fields, &info), this, iid);
        return info;
    }
    inline void DeleteHost(const _bstr_t& hostName) { qcom::checkCall(raw_DeleteHost(hostName.GetBSTR()), this, iid); }
};
