/*
 * Builds automation dates from system-clock times by splitting each time into calendar fields and
 * packing those into a SYSTEMTIME. Both public functions end in oleDateOf: one passes local
 * fields, the other the UTC date with a computed hour and minute.
 */
#include "gateway/TaskDates.h"

#include <ctime>

#include "platform/com/VariantConvert.h"

namespace gateway {
namespace {

double oleDateOf(const std::tm& fields, int hour, int minute, int second) {
    SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, while SYSTEMTIME takes the full year and months
    // from 1.
    st.wYear = static_cast<uint16_t>(fields.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(fields.tm_mon + 1);
    st.wDay = static_cast<uint16_t>(fields.tm_mday);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

}  // namespace

double localOleDate(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    return oleDateOf(local, local.tm_hour, local.tm_min, local.tm_sec);
}

FirstRunTime firstRunTime(std::chrono::system_clock::time_point t) {
    constexpr long kDay = 24 * 3600;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{}, utc{};
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
    // Local midnight is -offset in UTC, taken within one day.
    const long midnight = ((-local.tm_gmtoff) % kDay + kDay) % kDay;
    // At UTC+5:30 midnight is 66600, so the hour is 18 and the minute 1800 / 60 = 30.
    const int hour = static_cast<int>(midnight / 3600);
    return FirstRunTime{oleDateOf(utc, hour, static_cast<int>(midnight % 3600 / 60), 0), hour};
}

}  // namespace gateway
