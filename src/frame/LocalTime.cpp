/*
 * Fixes the C library's time zone at start and converts calendar fields to seconds through mktime.
 */
#include "frame/LocalTime.h"

#include <cstdlib>
#include <ctime>

void readLocalZoneOnce() {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 1);
    tzset();
}

int64_t localSecondsOf(const SYSTEMTIME& fields) {
    std::tm record{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    record.tm_year = fields.wYear - 1900;
    record.tm_mon = fields.wMonth - 1;
    record.tm_mday = fields.wDay;
    record.tm_hour = fields.wHour;
    record.tm_min = fields.wMinute;
    record.tm_sec = fields.wSecond;
    record.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&record));
}
