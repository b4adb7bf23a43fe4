/*
 * Copies raw bytes into a new VARIANT byte array and back out into a vector, so neither result
 * shares memory with its source.
 */
#include "platform/com/ByteArray.h"

#include <cstring>
#include <limits>

namespace qcom {

_variant_t makeByteArray(const void* data, size_t size) {
    // The cast below would cut a larger size short, and the memcpy would then overrun the array.
    if (size > std::numeric_limits<ULONG>::max()) _com_issue_error(E_OUTOFMEMORY);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(size));
    if (!array) _com_issue_error(E_OUTOFMEMORY);
    if (size) std::memcpy(array->pvData, data, size);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return _variant_t(v, false);
}

std::vector<uint8_t> readByteArray(const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI1)) _com_issue_error(DISP_E_TYPEMISMATCH);
    std::vector<uint8_t> bytes;
    if (!value.parray || !value.parray->pvData) return bytes;
    // The extents multiply: dimensions of 2 and 3 elements give 6 bytes.
    size_t total = 1;
    for (const auto& b : value.parray->rgsabound) total *= b.cElements;
    const auto* first = static_cast<const uint8_t*>(value.parray->pvData);
    bytes.assign(first, first + total);
    return bytes;
}

}  // namespace qcom
