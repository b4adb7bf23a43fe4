/*
 * Copies a one-dimensional byte SAFEARRAY into a vector, element by element, using the array's own
 * bounds for the count and the indices.
 */
#include "frame/SafeArrayBytes.h"

#include <cstdint>

int safeArrayCount(SAFEARRAY* array) {
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return 0;
    }
    // Both bounds are inclusive: 0 and 9 give 10, while 0 and -1 give 0. The subtraction is done
    // in 64 bits, as it could overflow a LONG.
    return static_cast<int>(static_cast<int64_t>(upper) - lower + 1);
}

HRESULT safeArrayToBytes(SAFEARRAY* array, std::vector<uint8_t>& out) {
    const int count = array == nullptr ? 0 : safeArrayCount(array);
    if (count <= 0) {
        return S_FALSE;
    }
    // An element is read into one byte: a wider one would overrun it.
    if (SafeArrayGetElemsize(array) != 1) {
        return DISP_E_TYPEMISMATCH;
    }
    LONG lower = 0;
    SafeArrayGetLBound(array, 1, &lower);
    out.reserve(out.size() + static_cast<std::size_t>(count));
    for (int64_t offset = 0; offset < count; ++offset) {
        // Indices start at the array's lower bound, not at zero: lower bound 5 with three elements
        // reads 5, 6 and 7.
        const LONG index = static_cast<LONG>(lower + offset);
        uint8_t byte = 0;
        const HRESULT hr = SafeArrayGetElement(array, &index, &byte);
        if (FAILED(hr)) {
            out.clear();
            return hr;
        }
        out.push_back(byte);
    }
    return S_OK;
}
