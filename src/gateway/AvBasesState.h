#pragma once
// The anti-virus bases bucket of a host-list row. Pure function; thread-safe.

#include <cstdint>
#include <string>

// `inactiveLower`: the row's TQHST_INACT_BASES_PRESENT lower-cased; `basesTime`: its
// TQHST_WKS_RTP_AV_BASES_TIME text (seconds since 1970, read as C's strtol reads a 32-bit long;
// no number reads as 0); `now`: seconds since 1970. A negative time (the text of no date) reads as
// long ago.
std::wstring avBasesState(const std::wstring& inactiveLower, const std::wstring& basesTime, int32_t now);
