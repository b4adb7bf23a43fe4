/*
 * Keeps typed arrays of one or more dimensions in one flat block. The element type selects the
 * behaviour: copyElement makes a copy that its holder owns, and releaseElement and releaseElements
 * give it up, while plain types are copied as bytes. elementAt turns an index vector into an
 * address for getting and putting. The lock count only holds back SafeArrayDestroy; getting,
 * putting and copying elements do not look at it.
 */
#include "platform/com/SafeArray.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/com/Variant.h"

namespace {

ULONG elementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// The product is 0 when a dimension is empty. It cannot overflow for an array from
// SafeArrayCreate, which checks the total size first.
size_t elementCount(const SAFEARRAY& sa) {
    size_t total = 1;
    for (const auto& b : sa.rgsabound) total *= b.cElements;
    return total;
}

// Releases what the elements own; the storage itself stays.
void releaseElements(SAFEARRAY& sa) {
    const size_t n = elementCount(sa);
    if (!sa.pvData) return;
    switch (sa.vt) {
        case VT_BSTR:
            for (size_t i = 0; i < n; ++i) SysFreeString(static_cast<BSTR*>(sa.pvData)[i]);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            for (size_t i = 0; i < n; ++i)
                if (IUnknown* p = static_cast<IUnknown**>(sa.pvData)[i]) p->Release();
            break;
        case VT_VARIANT:
            for (size_t i = 0; i < n; ++i) VariantClear(&static_cast<VARIANT*>(sa.pvData)[i]);
            break;
        default:
            break;
    }
}

// Copies one element from `from` into the zeroed or released slot `to`.
HRESULT copyElement(VARTYPE vt, ULONG size, void* to, const void* from) {
    switch (vt) {
        case VT_BSTR: {
            BSTR src = *static_cast<const BSTR*>(from);
            // Copying by length keeps embedded null characters, and a null string stays null
            // instead of becoming an empty one.
            BSTR copy = src ? SysAllocStringLen(src, SysStringLen(src)) : nullptr;
            if (src && !copy) return E_OUTOFMEMORY;
            *static_cast<BSTR*>(to) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown* const*>(from);
            if (p) p->AddRef();
            *static_cast<IUnknown**>(to) = p;
            return S_OK;
        }
        case VT_VARIANT:
            // The slot is treated as raw memory: without VariantInit, VariantCopy would release
            // leftover bytes as if they were a value.
            VariantInit(static_cast<VARIANT*>(to));
            return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
        default:
            std::memcpy(to, from, size);
            return S_OK;
    }
}

void releaseElement(VARTYPE vt, void* slot) {
    switch (vt) {
        case VT_BSTR:
            SysFreeString(*static_cast<BSTR*>(slot));
            *static_cast<BSTR*>(slot) = nullptr;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (IUnknown* p = *static_cast<IUnknown**>(slot)) p->Release();
            *static_cast<IUnknown**>(slot) = nullptr;
            break;
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(slot));
            break;
        default:
            break;
    }
}

// Address of the element at the index vector, or null when an index lies outside its dimension.
void* elementAt(SAFEARRAY* psa, const LONG* indices) {
    // For 3 by 4 elements with lower bounds 0, indices {2, 1} give offset 2 * 1 + 1 * 3 = 5.
    size_t offset = 0, stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        // Taken in 64 bits, since the difference of two LONGs can exceed the 32-bit range.
        const int64_t rel = int64_t(indices[d]) - b.lLbound;
        if (rel < 0 || rel >= int64_t(b.cElements)) return nullptr;
        offset += size_t(rel) * stride;
        stride *= b.cElements;
    }
    return static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) {
    const ULONG size = elementSize(vt);
    if (size == 0 || cDims == 0 || cDims > 0xFFFF || !bounds) return nullptr;
    size_t total = 1;
    for (UINT d = 0; d < cDims; ++d) {
        // Tests by division that total * cElements * size fits in size_t before multiplying. An
        // empty dimension skips the test, which would otherwise divide by zero.
        if (bounds[d].cElements != 0 && total > std::numeric_limits<size_t>::max() / bounds[d].cElements / size)
            return nullptr;
        total *= bounds[d].cElements;
    }
    auto sa = std::make_unique<SAFEARRAY>();
    sa->cDims = static_cast<USHORT>(cDims);
    sa->cbElements = size;
    sa->vt = vt;
    sa->rgsabound.assign(bounds, bounds + cDims);
    if (total > 0) {
        try {
            // make_unique zeroes the bytes, and the release functions rely on it: an element never
            // assigned reads as a null pointer or an empty VARIANT.
            sa->storage = std::make_unique<unsigned char[]>(total * size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        sa->pvData = sa->storage.get();
    }
    return sa.release();
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
    const SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // Tested before anything is released, so a locked array stays whole and can be destroyed once
    // its locks are undone.
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    releaseElements(*psa);
    // Frees the descriptor and, through its storage member, the element block, so it must come
    // after releaseElements has read them.
    std::unique_ptr<SAFEARRAY> owner(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    SAFEARRAY* copy = SafeArrayCreate(psa->vt, psa->cDims, psa->rgsabound.data());
    if (!copy) return E_OUTOFMEMORY;
    const size_t n = elementCount(*psa);
    // An empty array has a count of 0, so the null pvData on both sides is never read or written.
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i * psa->cbElements;
        const HRESULT hr = copyElement(psa->vt, psa->cbElements, static_cast<unsigned char*>(copy->pvData) + at,
                                       static_cast<const unsigned char*>(psa->pvData) + at);
        if (FAILED(hr)) {
            // Elements not reached yet are still zero, so destroying the partial copy releases
            // only what was copied.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Stopping at 0 keeps the unsigned count from wrapping to a huge value, which would make
    // SafeArrayDestroy refuse the array.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Counts as a lock so that SafeArrayDestroy cannot free the data while the caller uses the
    // pointer; each call needs its own SafeArrayUnaccessData.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt) return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* out) {
    if (!psa || !out) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *out = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* out) {
    if (!psa || !out) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // Lower bound 1 with 3 elements gives 3, and lower bound 0 with no elements gives -1. The sum
    // is taken in 64 bits so that it cannot overflow midway.
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    *out = static_cast<LONG>(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out) {
    if (!psa || !indices || !out) return E_INVALIDARG;
    void* slot = elementAt(psa, indices);
    if (!slot) return DISP_E_BADINDEX;
    // The old content of out is overwritten, not released, so a caller reusing a slot must free it
    // first. The caller owns the copy it receives.
    return copyElement(psa->vt, psa->cbElements, out, slot);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value) {
    if (!psa || !indices) return E_INVALIDARG;
    void* slot = elementAt(psa, indices);
    if (!slot) return DISP_E_BADINDEX;
    // Strings and interfaces are passed as the pointer itself, other types by address.
    const bool byPointer = psa->vt == VT_BSTR || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH;
    // Null is a valid string or interface element; other types need an address to read from.
    if (!value && !byPointer) return E_INVALIDARG;
    // copyElement reads through the address of an element, so a pointer passed by value needs a
    // variable whose address can be given.
    const void* pointer = value;
    // Build the copy apart first, so that a failed copy leaves the element as it was.
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
    const HRESULT hr = copyElement(psa->vt, psa->cbElements, fresh, byPointer ? &pointer : value);
    if (FAILED(hr)) return hr;
    // The old value must be released before its bytes are overwritten. The memcpy then moves
    // ownership of the new copy into the slot, so fresh must not be released as well.
    releaseElement(psa->vt, slot);
    std::memcpy(slot, fresh, psa->cbElements);
    return S_OK;
}
