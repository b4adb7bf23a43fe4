#pragma once
// Byte data in VARIANTs: VT_ARRAY | VT_UI1, one dimension, lower bound 1 (the automation component's
// chunk convention: a caller asks for a start position and a count and stops at an empty array).

#include <cstddef>
#include <vector>

#include "platform/com/VariantT.h"

namespace qcom {
// A VT_ARRAY|VT_UI1 VARIANT holding a copy of the bytes (an array of no elements for size 0).
// Throws _com_error(E_OUTOFMEMORY) when the array cannot be made.
_variant_t makeByteArray(const void* data, size_t size);
inline _variant_t makeByteArray(const std::vector<uint8_t>& bytes) { return makeByteArray(bytes.data(), bytes.size()); }
// The bytes of a VT_ARRAY|VT_UI1 VARIANT (all dimensions, in storage order); throws
// _com_error(DISP_E_TYPEMISMATCH) for any other VARIANT.
std::vector<uint8_t> readByteArray(const VARIANT& value);
}  // namespace qcom
