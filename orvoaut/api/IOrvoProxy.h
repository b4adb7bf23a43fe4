#pragma once
// IOrvoProxy ("orvoaut.OrvoProxy"): one connection to an administration server (the main server or one
// of its virtual servers). Server objects are bound to a connected proxy (IOrvoServerObject::PutAdmServer)
// and work on that proxy's server. raw_* return the HRESULT; the wrappers throw _com_error.
// A proxy is used by one thread at a time.

#include "orvoaut/api/IOrvoParams.h"

struct IOrvoProxy;
QCOM_SMARTPTR_TYPEDEF(IOrvoProxy);

struct IOrvoProxy : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x01}};

    // Connects with the connection properties: "Address" ("host[/virtual server name]:port"), "UseSSL",
    // "ThroughGw", and "User" + "Password" for a password logon; without "User" the logon is the calling
    // thread's identity (Negotiate: sspi::GetUserNameW, whose account must be one of the server's). E_ACCESSDENIED for
    // a refused logon, E_INVALIDARG for a malformed address or an unknown virtual server. A proxy may be connected
    // again after a failure.
    virtual HRESULT raw_Connect(IOrvoParams* properties) = 0;
    // Ends the connection; objects bound to the proxy then fail. S_OK also when not connected.
    virtual HRESULT raw_Disconnect() = 0;
    // The server's version number (0xA1000 and above are current servers).
    virtual HRESULT raw_GetVersion(LONG* version) = 0;
    // A connection property by name: "isAlive" (VT_BOOL), "TQADMSRV_VSID" (VT_INT, -1 on the main server),
    // "TQADMSRV_SERVER_HOSTNAME" (VT_BSTR), "TQADMSRV_USERID" (VT_INT). E_INVALIDARG for another name.
    virtual HRESULT raw_GetProp(BSTR name, VARIANT* value) = 0;

    inline void Connect(IOrvoParams* properties) { qcom::checkCall(raw_Connect(properties), this, iid); }
    inline void Disconnect() { qcom::checkCall(raw_Disconnect(), this, iid); }
    inline LONG GetVersion() {
        LONG version = 0;
        qcom::checkCall(raw_GetVersion(&version), this, iid);
        return version;
    }
    inline _variant_t GetProp(const _bstr_t& name) {
        _variant_t value;
        qcom::checkCall(raw_GetProp(name.GetBSTR(), &value), this, iid);
        return value;
    }
};
