/*
 * Looks at the text alone; the explicit length 2 keeps NUL in the refused set.
 */
#include "gateway/BareFileName.h"

namespace gateway {

bool isBareFileName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

}  // namespace gateway
