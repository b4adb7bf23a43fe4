#pragma once
// VariantChangeType and OLE dates.
//
// Conversion rules (the OLE ones, with the C locale: "." decimal point, no thousands separators):
// - numbers convert among themselves; a value outside the target's range gives DISP_E_OVERFLOW; reals to
//   integers round half to even (2.5 -> 2, 3.5 -> 4); negative values never become unsigned (overflow).
// - VT_BOOL is VARIANT_TRUE (-1) or VARIANT_FALSE (0); a number converts to true when not zero; true
//   converts to -1 (to unsigned types: all bits set).
// - text to number: optional blanks, sign, digits, decimal point and exponent; anything else (an empty
//   text included) gives DISP_E_TYPEMISMATCH. Text to boolean also takes "True"/"False" (any case).
// - number to text: integers in decimal, VT_R8 with 15 and VT_R4 with 7 significant digits (%G form,
//   "1E+20"); booleans as "-1"/"0" ("True"/"False" with VARIANT_ALPHABOOL).
// - dates: VT_DATE is a number of days for every numeric conversion; date text is "M/D/YYYY h:mm:ss AM"
//   (date part left out at day 0, time part at midnight); text to date also reads "YYYY-MM-DD[ HH:MM[:SS]]"
//   and "YYYY-MM-DDTHH:MM:SS". Dates outside -657434 .. 2958465.99999 give DISP_E_OVERFLOW.
// - VT_EMPTY gives 0, "", false or day 0, and a null pointer for VT_DISPATCH / VT_UNKNOWN;
//   VT_NULL converts to nothing but VT_NULL and VT_EMPTY (DISP_E_TYPEMISMATCH).
// - VT_DISPATCH <-> VT_UNKNOWN by QueryInterface; scalars and texts to objects and objects to scalars give
//   DISP_E_TYPEMISMATCH. Arrays convert only to their own type (a copy).
// - any value converts to VT_EMPTY (cleared); a VT_BYREF source is read through its reference.
// - VT_CY, VT_DECIMAL, VT_RECORD and the other non-automation types give DISP_E_BADVARTYPE.

#include "platform/com/Variant.h"

constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // accepted, no effect: objects have no value property here
constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // booleans to text as "True" / "False"

// Converts *src to type vt into *dest. dest may equal src (converted in place). On failure *dest is left
// as it was (unless dest == src, which then also stays unchanged). Returns S_OK or the failure code.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// Calendar fields of a date; wDayOfWeek 0 = Sunday.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// OLE date -> fields, rounded to the nearest whole second (wMilliseconds 0). Day 0 is 1899-12-30; a
// negative date counts whole days back and its fraction forward (-1.25 is 1899-12-29 06:00).
// Returns 1 (TRUE), or 0 for a date outside -657434 .. 2958465.99999 or not a number.
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);
// Fields -> OLE date (wDayOfWeek and wMilliseconds ignored). 0 for fields that name no valid date
// between the years 100 and 9999.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);

namespace qcom {
// DATE bounds accepted by the conversions above.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDate = 2958465.99999;
}  // namespace qcom
