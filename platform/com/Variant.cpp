/*
 * Implements the lifetime rules of VARIANT: emptying, freeing, deep copying and copying through a
 * reference. The vt tag decides what is owned, and isKnown rejects unsupported tags before
 * anything is copied or freed. VariantCopy builds its copy aside with copyInto, then releases the
 * destination and moves the bytes over; VariantCopyInd reduces a reference to a plain value and
 * hands it to VariantCopy. Because the destination is released according to its tag, it must have
 * been set up with VariantInit first.
 */
#include "platform/com/Variant.h"

#include <cstring>

namespace {

// Types a VARIANT may hold by value in this layer.
bool isValueType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// Splits the flag bits off before looking up the element type: VT_ARRAY | VT_BSTR is 0x2008 and is
// judged by 8. VT_VARIANT passes only as a reference or an array element, and VT_DECIMAL only by
// reference. Other flags, such as VT_VECTOR, stay in the number and make the lookup fail.
bool isKnown(VARTYPE vt) {
    if (vt & VT_BYREF) {
        const VARTYPE base = vt & ~(VT_BYREF | VT_ARRAY);
        return isValueType(base) || base == VT_VARIANT || base == VT_DECIMAL;
    }
    if (vt & VT_ARRAY) return isValueType(vt & ~VT_ARRAY) || (vt & ~VT_ARRAY) == VT_VARIANT;
    return isValueType(vt);
}

// Fills the zeroed *out with a copy of *src (dest slot not yet holding anything).
HRESULT copyInto(VARIANT* out, const VARIANT* src) {
    if (!isKnown(src->vt)) return DISP_E_BADVARTYPE;
    std::memcpy(static_cast<void*>(out), src, sizeof(VARIANT));
    if (src->vt & VT_BYREF) return S_OK;
    if (src->vt & VT_ARRAY) {
        // The memcpy above brought over the source's array pointer, which *out must not own.
        out->parray = nullptr;
        const HRESULT hr = SafeArrayCopy(src->parray, &out->parray);
        if (FAILED(hr)) VariantInit(out);
        return hr;
    }
    switch (src->vt) {
        case VT_BSTR:
            if (src->bstrVal) {
                // Copying by the stored length keeps embedded null characters; a null BSTR stays
                // null.
                out->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                if (!out->bstrVal) {
                    VariantInit(out);
                    return E_OUTOFMEMORY;
                }
            }
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // IDispatch derives from IUnknown, so punkVal serves both tags.
            if (src->punkVal) src->punkVal->AddRef();
            return S_OK;
        default:
            return S_OK;
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!isKnown(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
            // Clear first: the release may run code that looks at this VARIANT again.
            IUnknown* held = v->punkVal;
            VariantInit(v);
            held->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return isKnown(src->vt) ? S_OK : DISP_E_BADVARTYPE;
    VARIANT copy;
    VariantInit(&copy);
    // The copy is finished before *dest is released, so a failure leaves *dest as it was, and *src
    // may live in something that *dest keeps alive.
    const HRESULT hr = copyInto(&copy, src);
    if (FAILED(hr)) return hr;
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&copy);
        return cleared;
    }
    // Moves ownership bit by bit; clearing copy afterwards would free what *dest now holds.
    std::memcpy(static_cast<void*>(dest), &copy, sizeof(VARIANT));
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!src->byref) return E_INVALIDARG;
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        if ((src->pvarVal->vt & VT_BYREF)) return E_INVALIDARG;  // one level of reference only
        return VariantCopy(dest, src->pvarVal);
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = base;
    if (base & VT_ARRAY) {
        value.parray = *src->pparray;
    } else {
        // Grouped by storage width: the bits move through one member per size, and value.vt keeps
        // their meaning.
        switch (base) {
            case VT_I1:
            case VT_UI1:
                value.bVal = *src->pbVal;
                break;
            case VT_I2:
            case VT_UI2:
            case VT_BOOL:
                value.iVal = *src->piVal;
                break;
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT:
            case VT_ERROR:
                value.lVal = *src->plVal;
                break;
            case VT_R4:
                value.fltVal = *src->pfltVal;
                break;
            case VT_I8:
            case VT_UI8:
            case VT_CY:
                value.llVal = *src->pllVal;
                break;
            case VT_R8:
            case VT_DATE:
                value.dblVal = *src->pdblVal;
                break;
            case VT_BSTR:
                value.bstrVal = *src->pbstrVal;
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                value.punkVal = *src->ppunkVal;
                break;
            // References to VT_DECIMAL, VT_EMPTY and VT_NULL end here, although isKnown lets them
            // be copied as references.
            default:
                return DISP_E_BADVARTYPE;
        }
    }
    // `value` borrows the referenced data; the copy makes it owned.
    return VariantCopy(dest, &value);
}
