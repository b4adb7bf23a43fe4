#pragma once

#include <cstdint>
#include <string>

// Reads "YYYY-MM-DD HH:MM:SS" with an optional fraction and zone designator ("T" may stand for the
// blank, as in "2013-10-11T12:00:00Z") and stores the whole seconds since 1970-01-01 00:00:00, truncated
// toward zero, the fields taken as they stand (no zone conversion). Returns false and leaves out
// unchanged when the text does not parse. Never throws. Thread-safe.
bool parseTimeText(const std::string& text, int64_t* out);
