#pragma once
// IOrvoLicense ("orvoaut.OrvoLicense"): the licence records of the bound server.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoLicense;
QCOM_SMARTPTR_TYPEDEF(IOrvoLicense);

struct IOrvoLicense : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x05}};

    // Every licence record, each a container of the attributes named in `fields`, in the server's order
    // or by the containers ("Name", "Asc") of `order`. `options` may be null and is not read.
    virtual HRESULT raw_FindLicenses(IOrvoCollection* fields, IOrvoCollection* order, IOrvoParams* options,
                                     IOrvoResultSet** found) = 0;

    inline IOrvoResultSetPtr FindLicenses(IOrvoCollection* fields, IOrvoCollection* order, IOrvoParams* options) {
        IOrvoResultSetPtr found;
        qcom::checkCall(raw_FindLicenses(fields, order, options, &found), this, iid);
        return found;
    }
};
