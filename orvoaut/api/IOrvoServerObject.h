#pragma once
// IOrvoServerObject: the base of every server object (groups, hosts, tasks, ...). A server object is
// bound to a connected proxy with PutAdmServer before any other call. raw_* return the HRESULT; the
// wrapper throws _com_error.

#include "platform/com/ComPtr.h"

struct IOrvoProxy;  // the server proxy ("orvoaut.OrvoProxy")

struct IOrvoServerObject : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x20, 0x00}};

    // Binds the object to the proxy (which may be null; later calls then fail with a COM error).
    virtual HRESULT raw_PutAdmServer(IOrvoProxy* proxy) = 0;

    inline void PutAdmServer(IOrvoProxy* proxy) { qcom::checkCall(raw_PutAdmServer(proxy), this, iid); }
};
inline constexpr const IID& IID_IOrvoServerObject = IOrvoServerObject::iid;
QCOM_SMARTPTR_TYPEDEF(IOrvoServerObject);
