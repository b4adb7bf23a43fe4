#pragma once
// Local time through the C library: the zone it reads once, and calendar fields to seconds.

#include <cstdint>

#include "platform/com/VariantConvert.h"

// Lets the C library read the system's local zone once instead of on every local-time conversion:
// with TZ unset, the library checks the zone file again (a stat, and a read when it changed) each
// time, while a set TZ it has already read is kept. So when TZ is unset this sets it to the system
// zone file (":/etc/localtime", the zone the library uses without TZ) and loads it; a TZ already
// set is left as it is. Conversions give the same results as before, save that a later change of
// the system zone file is no longer seen by a running process. Changes the environment: call it
// before any thread starts.
void readLocalZoneOnce();

// Seconds since 1970-01-01 00:00 UTC of the fields read as local time (mktime: daylight saving
// decided by the C library; milliseconds and the day of the week ignored). Negative for a time
// before 1970 and for fields the library cannot convert. Thread-safe.
int64_t localSecondsOf(const SYSTEMTIME& fields);
