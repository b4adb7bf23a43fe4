#pragma once
// Calendar fields for the date tests, written the way people read dates.

#include <cstdint>

#include "platform/com/VariantConvert.h"

namespace quillon_test {

// A SYSTEMTIME with the given fields; the day of the week and the milliseconds stay 0.
inline SYSTEMTIME systemTime(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    return st;
}

}  // namespace quillon_test
