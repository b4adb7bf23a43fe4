/*
 * Tests the age limits from newest to oldest, so the first match wins; a date exactly 86400
 * seconds old still counts as AVBASES_24_HOURS.
 */
#include "gateway/AvBasesState.h"

#include <algorithm>
#include <cwchar>
#include <limits>

std::wstring avBasesState(const std::wstring& inactiveLower, const std::wstring& basesTime, int32_t now) {
    if (inactiveLower == L"0") return L"AVBASES_UP_TO_DATE";
    const long long parsed = std::wcstoll(basesTime.c_str(), nullptr, 10);
    const int64_t t =
        std::clamp<long long>(parsed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    // Widened so that the subtractions below cannot overflow.
    const int64_t n = now;
    if (t >= n - 86400) return L"AVBASES_24_HOURS";
    if (t >= n - 259200) return L"AVBASES_3_DAYS";
    if (t >= n - 604800) return L"AVBASES_THIS_WEEK";
    return L"AVBASES_TIME_AGO";
}
