#pragma once
// SAFEARRAY: a typed array of one or more dimensions with per-dimension lower bounds.
//
// Dimensions are numbered from 1 in the order given to SafeArrayCreate; rgsabound[d - 1] describes
// dimension d. Elements are stored with dimension 1 varying fastest, and index vectors passed to
// SafeArrayGet/PutElement hold one index per dimension in that same order. Arrays of VT_BSTR, VT_VARIANT,
// VT_UNKNOWN and VT_DISPATCH own their elements (copied deeply, freed on destroy). An array is used by one
// thread at a time.

#include <memory>
#include <vector>

#include "platform/com/ComTypes.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims = 0;
    ULONG cbElements = 0;    // bytes per element
    ULONG cLocks = 0;        // SafeArrayLock / AccessData nesting
    void* pvData = nullptr;  // first element; null when the array holds no element
    std::vector<SAFEARRAYBOUND> rgsabound;
    VARTYPE vt = 0;                            // element type
    std::unique_ptr<unsigned char[]> storage;  // owns pvData
};

// New array, or null for an unsupported element type, cDims 0 or a null bound list. Elements start zeroed
// (empty VARIANTs, null strings and pointers). Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4,
// VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_ERROR, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
// VT_DISPATCH. Free with SafeArrayDestroy.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds);
// One-dimensional array of `count` elements starting at index `lowerBound`.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// S_OK; DISP_E_ARRAYISLOCKED while locked (nothing freed). Null is accepted.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Deep copy into *out (null in gives null out). E_OUTOFMEMORY, E_INVALIDARG.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
// Locks the array and gives its data pointer (null for an array without elements).
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);       // 0 for null
UINT SafeArrayGetElemsize(SAFEARRAY* psa);  // 0 for null
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
// Bounds of dimension nDim (1-based). DISP_E_BADINDEX for a dimension outside 1..cDims.
// The upper bound of an empty dimension is lLbound - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* out);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* out);
// Copies one element out (strings, VARIANTs and interfaces deeply / with a reference; `out` points at a
// slot of the element type) or in (the array keeps its own copy; `value` is the BSTR or interface pointer
// itself for those types, else the address of the value). DISP_E_BADINDEX for an index outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value);
