#pragma once
// IOrvoVServers ("orvoaut.OrvoVServers"): the virtual servers of the bound (main) server.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoVServers;
QCOM_SMARTPTR_TYPEDEF(IOrvoVServers);

struct IOrvoVServers : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x04}};

    // A new collection of containers ("TQVSRV_ID", "TQVSRV_DN", "TQVSRV_GROUPS", "TQVSRV_UNASSIGNED"):
    // every virtual server for a negative id, else the one with that id (none when there is none).
    virtual HRESULT raw_GetVServers(LONG id, IOrvoCollection** servers) = 0;

    inline IOrvoCollectionPtr GetVServers(LONG id) {
        IOrvoCollectionPtr servers;
        qcom::checkCall(raw_GetVServers(id, &servers), this, iid);
        return servers;
    }
};
