#pragma once
// Taking a VARIANT as an automation object (a parameter container, a collection, ...), as the gateway's
// methods read the items and records the component hands back.

#include "platform/com/ComPtr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/VariantConvert.h"

namespace gateway {

// The object in `value`, asked for the pointer's interface:
// - VT_DISPATCH or VT_UNKNOWN: that object is asked;
// - anything else is changed to VT_DISPATCH and asked; an object without the interface (or a null one)
//   is then changed to VT_UNKNOWN and asked again.
// A failed conversion raises its _com_error (DISP_E_TYPEMISMATCH for a number or a text); E_NOINTERFACE
// gives an empty pointer, whose first use raises E_POINTER.
template <class Ptr>
Ptr objectOf(const VARIANT& value) {
    using I = typename Ptr::Interface;
    const auto ask = [](IUnknown* object, Ptr& out) -> HRESULT {
        if (!object) return E_NOINTERFACE;
        I* p = nullptr;
        const HRESULT hr = object->QueryInterface(I::iid, reinterpret_cast<void**>(&p));
        if (SUCCEEDED(hr)) out.Attach(p);
        return hr;
    };
    Ptr out;
    HRESULT hr;
    if (value.vt == VT_DISPATCH) {
        hr = ask(value.pdispVal, out);
    } else if (value.vt == VT_UNKNOWN) {
        hr = ask(value.punkVal, out);
    } else {
        _variant_t converted;
        hr = VariantChangeType(&converted, &value, 0, VT_DISPATCH);
        if (SUCCEEDED(hr)) hr = ask(converted.pdispVal, out);
        if (hr == E_NOINTERFACE) {
            converted.Clear();
            hr = VariantChangeType(&converted, &value, 0, VT_UNKNOWN);
            if (SUCCEEDED(hr)) hr = ask(converted.punkVal, out);
        }
    }
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    return out;
}

// The bytes of a chunk: a one-dimensional byte array (null for anything else).
inline const SAFEARRAY* byteArrayOf(const VARIANT& chunk) {
    if (chunk.vt != (VT_ARRAY | VT_UI1) || !chunk.parray || SafeArrayGetDim(chunk.parray) != 1) return nullptr;
    return chunk.parray;
}

}  // namespace gateway
