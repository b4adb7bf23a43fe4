#include "console/ByteVariant.h"

#include "frame/SafeArrayBytes.h"

#include <cstdint>
#include <vector>

void writeByteVariant(std::ostream& out, const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI1)) return;
    std::vector<uint8_t> bytes;
    safeArrayToBytes(value.parray, bytes);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
