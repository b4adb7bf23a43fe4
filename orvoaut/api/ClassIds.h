#pragma once
// ProgIDs and class identifiers of the stand-in's creatable classes.

#include "platform/com/ComTypes.h"

inline constexpr const wchar_t* kProgIdOrvoParams = L"orvoaut.OrvoParams";
inline constexpr const wchar_t* kProgIdOrvoCollection = L"orvoaut.OrvoCollection";

constexpr CLSID CLSID_OrvoParams{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC0, 0x01}};
constexpr CLSID CLSID_OrvoCollection{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC0, 0x02}};
