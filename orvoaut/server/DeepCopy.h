#pragma once
// Deep copies of VARIANTs holding containers: parameter containers and collections are copied item by
// item, recursively, into new stand-in containers; the same source object reached twice (or a loop)
// becomes the same copy. Other objects are shared; scalars, texts and arrays are copied.

#include "platform/com/VariantT.h"

namespace orvoaut {
// Throws _com_error when a container call fails.
_variant_t deepCopy(const VARIANT& value);
}  // namespace orvoaut
