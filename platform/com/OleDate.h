#pragma once
// Internal to the layer: OLE date text, shared by the conversions.

#include <string>

#include "platform/com/VariantConvert.h"

namespace qcom {
// "M/D/YYYY h:mm:ss AM" (date part left out at day 0, time part at midnight unless both are zero);
// false for a date outside the range.
bool formatOleDate(DATE date, std::wstring* out);
// Reads the forms listed in VariantConvert.h; false for anything else.
bool parseOleDate(const std::wstring& text, DATE* out);
}  // namespace qcom
