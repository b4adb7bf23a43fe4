#pragma once

#include "platform/com/Variant.h"

#include <ostream>

// Writes the bytes of a VT_ARRAY|VT_UI1 value to `out` in one unformatted write, unchanged; any
// other value, or an array that cannot be read, writes nothing.
void writeByteVariant(std::ostream& out, const VARIANT& value);
