/*
 * Copies a window of a byte vector into a new byte-array VARIANT, reporting a thrown COM error as
 * its HRESULT.
 */
#include "orvoaut/ByteChunks.h"

#include <algorithm>

#include "platform/com/ByteArray.h"

namespace orvoaut {

HRESULT byteChunk(const std::vector<uint8_t>& data, LONGLONG start, LONG count, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (start < 0 || count < 0) return E_INVALIDARG;
    // Clamps instead of failing: of 10 bytes, start 8 with count 5 gives 2 bytes, and start 12
    // gives none.
    const size_t from = std::min(data.size(), static_cast<size_t>(start));
    const size_t size = std::min(data.size() - from, static_cast<size_t>(count));
    try {
        *out = qcom::makeByteArray(data.data() + from, size).Detach();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

}  // namespace orvoaut
