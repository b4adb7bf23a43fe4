#pragma once
// The component's chunk convention for byte data: the caller names a start position and a byte count and
// receives a VT_ARRAY|VT_UI1 array (lower bound 1) of at most that many bytes from the start; an array
// of no elements marks the end. Server objects that hand out package or file bytes use this.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/VariantT.h"

namespace orvoaut {
// Writes the chunk of `data` into *out (overwritten, not cleared). A start at or past the end gives an
// empty array. E_INVALIDARG for a negative start or count, E_POINTER for a null out.
HRESULT byteChunk(const std::vector<uint8_t>& data, LONGLONG start, LONG count, VARIANT* out);
// The same for `total` bytes that are made, not stored: fill(out, from, n) writes the n bytes from
// position `from` into out. Only the chunk is ever held in memory.
HRESULT byteChunk(LONGLONG total, LONGLONG start, LONG count,
                  const std::function<void(uint8_t* out, LONGLONG from, size_t n)>& fill, VARIANT* out);
}  // namespace orvoaut
