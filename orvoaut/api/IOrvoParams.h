#pragma once
// IOrvoParams ("orvoaut.OrvoParams"): named items, BSTR names to VARIANT values, in insertion order.
// Nested containers travel as VT_DISPATCH and are shared, not copied: GetItem of a nested container gives
// that very object, so changes made through it change the container.
//
// raw_* methods return the HRESULT; the wrappers without the prefix throw _com_error carrying the
// error information the object published. A container is used by one thread at a time.

#include <cstddef>

#include "platform/com/ComPtr.h"

struct IOrvoParams;
QCOM_SMARTPTR_TYPEDEF(IOrvoParams);

struct IOrvoParams : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x10, 0x01}};

    // The item's value (a copy; containers shared). A missing name gives VT_EMPTY and S_OK.
    // name must be VT_BSTR (DISP_E_TYPEMISMATCH otherwise).
    virtual HRESULT raw_GetItem(const VARIANT& name, VARIANT* value) = 0;
    // Adds the item at the end, or replaces the value of an existing item in its place. The value is
    // copied (VT_BYREF read through); a container value is stored as that same object.
    virtual HRESULT raw_PutItem(const VARIANT& name, const VARIANT& value) = 0;
    // A new container holding a deep copy: nested containers and collections are cloned too.
    virtual HRESULT raw_Clone(IOrvoParams** out) = 0;
    // An IEnumVARIANT (as IUnknown) over the item names (VT_BSTR), in order, as they are now.
    virtual HRESULT raw_NewEnum(IUnknown** out) = 0;

    inline _variant_t GetItem(const _variant_t& name);
    inline void PutItem(const _variant_t& name, const _variant_t& value);
    inline IOrvoParamsPtr Clone();
    inline IUnknownPtr Get_NewEnum();
};
inline constexpr const IID& IID_IOrvoParams = IOrvoParams::iid;

inline _variant_t IOrvoParams::GetItem(const _variant_t& name) {
    _variant_t value;
    qcom::checkCall(raw_GetItem(name, &value), this, iid);
    return value;
}
inline void IOrvoParams::PutItem(const _variant_t& name, const _variant_t& value) {
    qcom::checkCall(raw_PutItem(name, value), this, iid);
}
inline IOrvoParamsPtr IOrvoParams::Clone() {
    IOrvoParamsPtr out;
    qcom::checkCall(raw_Clone(&out), this, iid);
    return out;
}
inline IUnknownPtr IOrvoParams::Get_NewEnum() {
    IUnknownPtr out;
    qcom::checkCall(raw_NewEnum(&out), this, iid);
    return out;
}

// Reading and filling a container without copies, for the conversions that read or fill a whole container:
// what GetItem gives for every name NewEnum lists, and PutItem, without copying names and values. A container may
// not offer it (no interface, or E_NOTIMPL from a call); GetItem, PutItem and NewEnum always work.
struct IOrvoItemVisitor {
    // One item: its name (`length` characters) and its value as stored (a container value is the container's
    // own). Both stay valid while the container is held and unchanged. false stops the reading. Must not throw.
    virtual bool item(const wchar_t* name, std::size_t length, const VARIANT& value) noexcept = 0;

protected:
    ~IOrvoItemVisitor() = default;
};

struct IOrvoParamsItems;
QCOM_SMARTPTR_TYPEDEF(IOrvoParamsItems);

struct IOrvoParamsItems : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x10, 0x0F}};

    // Hands every item, in order, to `visitor` until it returns false: S_OK. E_NOTIMPL, before any item, when
    // the container cannot be read in place now (the caller then reads through GetItem). The container must
    // not change during the call.
    virtual HRESULT raw_VisitItems(IOrvoItemVisitor& visitor) = 0;
    // PutItem of the item `name` (`length` characters) with `value` taken over instead of copied: on S_OK
    // `value` is left VT_EMPTY. E_NOTIMPL, `value` untouched, when the container cannot take it now (the caller
    // then puts it); E_INVALIDARG for a null or VT_BYREF value; E_OUTOFMEMORY (the value then lost).
    virtual HRESULT raw_TakeItem(const wchar_t* name, std::size_t length, VARIANT* value) = 0;
};
