#pragma once
// Byte arrays handed over by the automation component (one-dimensional SAFEARRAYs of VT_UI1).

#include <cstdint>
#include <vector>

#include "platform/com/SafeArray.h"

// Upper bound minus lower bound plus one of the first dimension; 0 when a bound cannot be read.
int safeArrayCount(SAFEARRAY* array);

// Appends the elements, lower bound to upper bound, to `out`. S_FALSE (out unchanged) for a null or empty
// array; DISP_E_TYPEMISMATCH (out unchanged) for elements wider than a byte; the failing HRESULT with out
// emptied when an element cannot be read; else S_OK. The caller keeps the array locked from changes.
HRESULT safeArrayToBytes(SAFEARRAY* array, std::vector<uint8_t>& out);
