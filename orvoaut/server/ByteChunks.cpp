/*
 * Cuts a requested range out of stored or generated bytes, clamps it to the data and hands it over
 * as a new byte array in a VARIANT.
 */
#include "orvoaut/server/ByteChunks.h"

#include <algorithm>

#include "platform/com/ByteArray.h"
#include "platform/com/SafeArray.h"

namespace orvoaut {

HRESULT byteChunk(const std::vector<uint8_t>& data, LONGLONG start, LONG count, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (start < 0 || count < 0) return E_INVALIDARG;
    // With 10 bytes, start 8 and count 5 give from 8 and size 2; start 12 gives from 10 and size
    // 0, so the subtraction below cannot wrap.
    const size_t from = std::min(data.size(), static_cast<size_t>(start));
    const size_t size = std::min(data.size() - from, static_cast<size_t>(count));
    try {
        *out = qcom::makeByteArray(data.data() + from, size).Detach();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

HRESULT byteChunk(LONGLONG total, LONGLONG start, LONG count,
                  const std::function<void(uint8_t* out, LONGLONG from, size_t n)>& fill, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (start < 0 || count < 0) return E_INVALIDARG;
    // A negative total counts as 0, and size never exceeds count, so it fits a ULONG.
    const LONGLONG from = std::min(std::max<LONGLONG>(total, 0), start);
    const auto size = static_cast<size_t>(std::min<LONGLONG>(total - from, count));
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(size));
    if (!array) return E_OUTOFMEMORY;
    if (size) fill(static_cast<uint8_t*>(array->pvData), from, size);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
}

}  // namespace orvoaut
