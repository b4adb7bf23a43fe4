/*
 * Converts OLE dates to and from calendar fields and text. Both directions go through SYSTEMTIME:
 * formatOleDate splits the number with VariantTimeToSystemTime and prints the fields, while
 * parseOleDate fills the fields from text and leaves the calendar checks to
 * SystemTimeToVariantTime. Before day 0 the fraction still runs forward within the day, so -1.25
 * is 06:00 on 1899-12-29.
 */
#include "platform/com/OleDate.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's civil algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day comes last and one formula covers the month
    // lengths. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, so yoe stays in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365: doe 135080 gives (135080 - 92
    // + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February of the next calendar
    // year.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kOleEpoch = -25569;  // 1899-12-30 in days since 1970-01-01

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!st || !(date >= qcom::kMinDate && date <= qcom::kMaxDate)) return 0;
    // The whole part counts days (back for negative dates); the fraction is the time forward from that
    // day's midnight whatever the sign.
    double whole = std::trunc(date);
    int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
    int64_t day = static_cast<int64_t>(whole);
    // Rounding to whole seconds can reach 24:00:00: 1.999999 has 86399.9 seconds, which becomes
    // 86400 and is carried into day 2.
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(day + kOleEpoch, &y, &m, &d);
    st->wYear = static_cast<uint16_t>(y);
    st->wMonth = static_cast<uint16_t>(m);
    st->wDay = static_cast<uint16_t>(d);
    // 1970-01-01 was a Thursday (4).
    const int64_t fromEpoch = day + kOleEpoch;
    // The remainder is negative before 1970, hence the + 7: 1899-12-30 is day -25569, remainder
    // -5, which gives 6, a Saturday.
    st->wDayOfWeek = static_cast<uint16_t>(((fromEpoch % 7) + 7 + 4) % 7);
    st->wHour = static_cast<uint16_t>(seconds / 3600);
    st->wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    st->wSecond = static_cast<uint16_t>(seconds % 60);
    st->wMilliseconds = 0;
    return 1;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
    if (!st || !date) return 0;
    // The month is tested before the day because daysInMonth indexes its table with m - 1.
    if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59)
        return 0;
    const int64_t day = daysFromCivil(st->wYear, st->wMonth, st->wDay) - kOleEpoch;
    const double time = (st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond) / 86400.0;
    *date = day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
    return 1;
}

namespace qcom {

bool formatOleDate(DATE date, std::wstring* out) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return false;
    const bool hasTime = st.wHour || st.wMinute || st.wSecond;
    const bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    wchar_t dayText[32], timeText[32];
    std::swprintf(dayText, 32, L"%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1 PM.
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    std::swprintf(timeText, 32, L"%u:%02u:%02u %ls", hour12, st.wMinute, st.wSecond, st.wHour < 12 ? L"AM" : L"PM");
    // Day 0 is shown as a time alone, midnight as a date alone.
    std::wstring text = dayZero ? timeText : hasTime ? std::wstring(dayText) + L" " + timeText : dayText;
    *out = text;
    return true;
}

namespace {

// A small cursor over the text being parsed.
struct Cursor {
    const std::wstring& s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i]))) ++i;
    }
    // Fails, with the cursor unmoved, when there is no digit. Callers ask for at most 9 digits, so
    // the value fits in an unsigned.
    bool number(unsigned maxDigits, unsigned* out) {
        size_t start = i;
        unsigned v = 0;
        while (i < s.size() && i - start < maxDigits && s[i] >= L'0' && s[i] <= L'9') v = v * 10 + (s[i++] - L'0');
        *out = v;
        return i > start;
    }
    bool accept(wchar_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool atEnd() const { return i == s.size(); }
};

// h:mm[:ss[.fff]] [AM|PM]
bool parseTime(Cursor& c, unsigned* h, unsigned* m, unsigned* s) {
    *s = 0;
    if (!c.number(2, h) || !c.accept(L':') || !c.number(2, m)) return false;
    if (c.accept(L':')) {
        if (!c.number(2, s)) return false;
        // Fraction digits are read and dropped, not rounded: 1:02:03.9 counts as 1:02:03.
        if (c.accept(L'.')) {
            unsigned ignored;
            if (!c.number(9, &ignored)) return false;
        }
    }
    c.blanks();
    if (c.i + 2 <= c.s.size()) {
        const wchar_t a = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c.s[c.i])));
        const wchar_t b = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c.s[c.i + 1])));
        if ((a == L'A' || a == L'P') && b == L'M') {
            // A suffix puts the hour on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, 1 PM
            // becomes 13, and 13 PM is refused.
            if (*h < 1 || *h > 12) return false;
            *h = *h % 12 + (a == L'P' ? 12 : 0);
            c.i += 2;
        }
    }
    return true;
}

}  // namespace

bool parseOleDate(const std::wstring& text, DATE* out) {
    Cursor c{text};
    c.blanks();
    SYSTEMTIME st{};
    // A time without a date keeps this day, which is OLE day 0, so 6:00 gives 0.25.
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    unsigned a, b, y, h = 0, m = 0, s = 0;
    const size_t start = c.i;
    bool haveDate = false;
    if (c.number(4, &a) && c.accept(L'-')) {  // YYYY-MM-DD
        if (!c.number(2, &b) || !c.accept(L'-') || !c.number(2, &y)) return false;
        st.wYear = static_cast<uint16_t>(a);
        st.wMonth = static_cast<uint16_t>(b);
        st.wDay = static_cast<uint16_t>(y);
        haveDate = true;
    } else {
        // The first attempt may have consumed digits, as in 1/2/2024 or 12:30, so the next form
        // starts again from the same place.
        c.i = start;
        if (c.number(2, &a) && c.accept(L'/')) {  // M/D/YYYY
            if (!c.number(2, &b) || !c.accept(L'/') || !c.number(4, &y)) return false;
            st.wYear = static_cast<uint16_t>(y);
            st.wMonth = static_cast<uint16_t>(a);
            st.wDay = static_cast<uint16_t>(b);
            haveDate = true;
        } else {
            c.i = start;
        }
    }
    if (haveDate) {
        if (!c.accept(L'T')) c.blanks();
    }
    if (!c.atEnd()) {
        if (!parseTime(c, &h, &m, &s)) return false;
        c.blanks();
    } else if (!haveDate) {
        return false;
    }
    if (!c.atEnd()) return false;
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(m);
    st.wSecond = static_cast<uint16_t>(s);
    return SystemTimeToVariantTime(&st, out) != 0;
}

}  // namespace qcom
