#include "console/ByteVariant.h"

#include "gateway/VariantObjects.h"

void writeByteVariant(std::ostream& out, const VARIANT& value) {
    // Written straight from the array: a photo or an image is never copied on its way out.
    const SAFEARRAY* bytes = gateway::byteArrayOf(value);
    if (!bytes) return;
    out.write(static_cast<const char*>(bytes->pvData), static_cast<std::streamsize>(bytes->rgsabound[0].cElements));
}
