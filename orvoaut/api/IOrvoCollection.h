#pragma once
// IOrvoCollection ("orvoaut.OrvoCollection"): VARIANT items indexed from 0. Containers held as items
// are shared, as in IOrvoParams. raw_* return the HRESULT; the wrappers throw _com_error.
// One thread at a time.

#include "platform/com/ComPtr.h"

struct IOrvoCollection;
QCOM_SMARTPTR_TYPEDEF(IOrvoCollection);

struct IOrvoCollection : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x10, 0x02}};

    virtual HRESULT raw_GetCount(LONG* count) = 0;
    // DISP_E_BADINDEX (with a description) for an index outside 0..count-1.
    virtual HRESULT raw_GetItem(LONG index, VARIANT* value) = 0;
    // Grows with VT_EMPTY items or cuts the end off; existing items keep their places.
    // E_INVALIDARG for a negative size.
    virtual HRESULT raw_SetSize(LONG size) = 0;
    // Stores a copy of the value at the index; DISP_E_BADINDEX outside 0..count-1.
    virtual HRESULT raw_SetAt(LONG index, const VARIANT& value) = 0;
    // An IEnumVARIANT (as IUnknown) over the values, in order, as they are now.
    virtual HRESULT raw_NewEnum(IUnknown** out) = 0;

    inline LONG GetCount();
    inline _variant_t GetItem(LONG index);
    inline void SetSize(LONG size);
    inline void SetAt(LONG index, const _variant_t& value);
    inline IUnknownPtr Get_NewEnum();
};
inline constexpr const IID& IID_IOrvoCollection = IOrvoCollection::iid;

inline LONG IOrvoCollection::GetCount() {
    LONG count = 0;
    qcom::checkCall(raw_GetCount(&count), this, iid);
    return count;
}
inline _variant_t IOrvoCollection::GetItem(LONG index) {
    _variant_t value;
    qcom::checkCall(raw_GetItem(index, &value), this, iid);
    return value;
}
inline void IOrvoCollection::SetSize(LONG size) { qcom::checkCall(raw_SetSize(size), this, iid); }
inline void IOrvoCollection::SetAt(LONG index, const _variant_t& value) {
    qcom::checkCall(raw_SetAt(index, value), this, iid);
}
inline IUnknownPtr IOrvoCollection::Get_NewEnum() {
    IUnknownPtr out;
    qcom::checkCall(raw_NewEnum(&out), this, iid);
    return out;
}
