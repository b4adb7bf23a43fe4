#pragma once
// Dates of the console's own tasks, as automation dates (VT_DATE values). Pure; thread-safe (they read
// the process's local zone).

#include <chrono>

namespace gateway {

// The local time of `t` to the second.
double localOleDate(std::chrono::system_clock::time_point t);

// When a new report task first runs: on the UTC date of `t`, at the UTC time of local midnight (the
// zone's offset at `t`, minutes included: 21:00 at UTC+3, 18:30 at UTC+5:30, 05:00 at UTC-5).
struct FirstRunTime {
    double date;  // an automation date holding the UTC fields
    int hour;     // its UTC hour
};
FirstRunTime firstRunTime(std::chrono::system_clock::time_point t);

}  // namespace gateway
