/*
 * Converts a VARIANT from one automation type to another. VariantChangeType resolves a reference,
 * lets convert build the result in a local VARIANT, and replaces the destination only once that
 * has succeeded. convert first settles the cases that need no conversion, then decode reduces the
 * many source tags to a few kinds, and one helper per family of targets (integer, real, date,
 * boolean, text, object) applies the rules for each kind. Text and object pointers in the reduced
 * value are borrowed, so the source has to stay alive until convert returns.
 */
#include "platform/com/VariantConvert.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <string>

#include "platform/com/OleDate.h"

namespace {

// The source value reduced to what the conversion rules look at.
struct Value {
    // kind tells which field counts: i for Signed, Bool and Error, u for Unsigned, d for Real and
    // Date, text for Text, object for Object. Empty and Null use none.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Bool, Date, Text, Object, Error } kind = Empty;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool single = false;  // Real came from VT_R4
    BSTR text = nullptr;  // borrowed from the source
    // Borrowed like text: decode takes no reference.
    IUnknown* object = nullptr;
};

// Matches the whole tag, so a value with VT_ARRAY or VT_BYREF set falls to the default, as does
// VT_CY.
HRESULT decode(const VARIANT& v, Value* out) {
    switch (v.vt) {
        case VT_EMPTY:
            out->kind = Value::Empty;
            return S_OK;
        case VT_NULL:
            out->kind = Value::Null;
            return S_OK;
        case VT_I1:
            out->kind = Value::Signed;
            // Plain char may be unsigned on some platforms; the cast makes the byte 0xFF read as
            // -1 everywhere.
            out->i = static_cast<signed char>(v.cVal);
            return S_OK;
        case VT_I2:
            out->kind = Value::Signed;
            out->i = v.iVal;
            return S_OK;
        case VT_I4:
            out->kind = Value::Signed;
            out->i = v.lVal;
            return S_OK;
        case VT_INT:
            out->kind = Value::Signed;
            out->i = v.intVal;
            return S_OK;
        case VT_I8:
            out->kind = Value::Signed;
            out->i = v.llVal;
            return S_OK;
        case VT_UI1:
            out->kind = Value::Unsigned;
            out->u = v.bVal;
            return S_OK;
        case VT_UI2:
            out->kind = Value::Unsigned;
            out->u = v.uiVal;
            return S_OK;
        case VT_UI4:
            out->kind = Value::Unsigned;
            out->u = v.ulVal;
            return S_OK;
        case VT_UINT:
            out->kind = Value::Unsigned;
            out->u = v.uintVal;
            return S_OK;
        case VT_UI8:
            out->kind = Value::Unsigned;
            out->u = v.ullVal;
            return S_OK;
        case VT_R4:
            out->kind = Value::Real;
            out->d = v.fltVal;
            // Widening to double is exact but exposes digits a float never had: 0.1f would print
            // as 0.100000001490116 with 15 digits. The flag makes realText stop at 7.
            out->single = true;
            return S_OK;
        case VT_R8:
            out->kind = Value::Real;
            out->d = v.dblVal;
            return S_OK;
        case VT_DATE:
            out->kind = Value::Date;
            out->d = v.date;
            return S_OK;
        case VT_BOOL:
            out->kind = Value::Bool;
            // Any nonzero boolVal is normalized to -1, so later steps meet just two values.
            out->i = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_BSTR:
            out->kind = Value::Text;
            out->text = v.bstrVal;
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            out->kind = Value::Object;
            out->object = v.punkVal;
            return S_OK;
        case VT_ERROR:
            out->kind = Value::Error;
            out->i = v.scode;
            return S_OK;
        default:
            return DISP_E_BADVARTYPE;
    }
}

// Round half to even, independent of the floating-point environment.
double roundEven(double x) {
    const double low = std::floor(x);
    const double diff = x - low;
    if (diff > 0.5) return low + 1;
    if (diff < 0.5) return low;
    // Exactly halfway: take the even neighbour. For -2.5, low is -3 and odd, so the result is -2;
    // for -3.5, low is -4 and even, so it stays -4.
    return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

// Strips white space at both ends. A null BSTR and an all-blank text both give an empty string.
std::wstring trimmed(BSTR text) {
    std::wstring s = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
    while (e > b && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A number in text: sign, digits, optional fraction and exponent. Whole numbers that fit 64 bits keep
// their exact value.
struct ParsedNumber {
    // True when magnitude holds the exact absolute value. real is filled in either way and carries
    // the sign.
    bool integral = false;
    bool negative = false;
    uint64_t magnitude = 0;
    double real = 0;
};

// Checks the grammar by hand while collecting an ASCII copy, then lets std::from_chars do the
// arithmetic, which ignores the locale. On false, *out may be partly filled and must not be used.
bool parseNumber(BSTR text, ParsedNumber* out) {
    const std::wstring s = trimmed(text);
    // The sign is kept out of this copy: from_chars takes no leading plus, and no minus for an
    // unsigned target.
    std::string narrow;
    size_t i = 0;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) {
        out->negative = s[i] == L'-';
        ++i;
    }
    size_t digits = 0;
    bool point = false, exponent = false;
    for (; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (c >= L'0' && c <= L'9') {
            narrow += static_cast<char>(c);
            ++digits;
        } else if (c == L'.' && !point && !exponent) {
            narrow += '.';
            point = true;
        } else {
            break;
        }
    }
    // Digits on both sides of the point were counted, so "5." and ".5" pass while "." and a lone
    // sign do not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == L'e' || s[i] == L'E')) {
        exponent = true;
        narrow += 'e';
        ++i;
        if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) narrow += static_cast<char>(s[i++]);
        size_t expDigits = 0;
        for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i, ++expDigits) narrow += static_cast<char>(s[i]);
        if (expDigits == 0) return false;
    }
    // Whatever is left over makes the text invalid, as in "12abc" or "1,000".
    if (i != s.size()) return false;
    const char* first = narrow.data();
    const char* last = first + narrow.size();
    // Only plain digits can be integral; "1e3" and "5.0" take the floating-point path below.
    if (!point && !exponent) {
        // Digits beyond 64 bits, such as 18446744073709551616, fail here and are read again as a
        // double.
        const auto r = std::from_chars(first, last, out->magnitude);
        if (r.ec == std::errc()) {
            out->integral = true;
            out->real = static_cast<double>(out->magnitude) * (out->negative ? -1 : 1);
            return true;
        }
    }
    const auto r = std::from_chars(first, last, out->real);
    if (r.ec == std::errc::result_out_of_range) {
        out->real = std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (out->negative) out->real = -out->real;
    return true;
}

// Integer targets: the value as a signed or unsigned 64-bit number within [lo, hi] (hi for unsigned
// targets given as uint64). `allOnes` is what VARIANT_TRUE becomes in the target (-1 or its max).
struct IntRange {
    // Stays 0 for unsigned targets, which is what turns negative values into an overflow.
    int64_t lo;
    uint64_t hi;
    // Decides how the result bits are read and what true becomes.
    bool isUnsigned;
};

// Rounds first and checks the range afterwards: for VT_UI1, 255.4 becomes 255 and fits, while
// 255.5 becomes 256 and overflows. -0.5 rounds to 0 and is accepted.
HRESULT fromReal(double x, const IntRange& r, uint64_t* bits) {
    // NaN would pass both comparisons below, and casting it to an integer is undefined.
    if (std::isnan(x)) return DISP_E_OVERFLOW;
    const double v = roundEven(x);
    // The upper test uses >= against hi + 1 because INT64_MAX has no exact double. It becomes
    // 2^63, adding 1 changes nothing, and 2^63 itself is still refused.
    if (v < static_cast<double>(r.lo) || v >= static_cast<double>(r.hi) + 1.0) return DISP_E_OVERFLOW;
    // From 2^63 up a value fits only uint64_t. Smaller ones go through int64_t, since casting a
    // negative double straight to unsigned is undefined; -1 thus ends as all ones.
    if (v >= 9223372036854775808.0)
        *bits = static_cast<uint64_t>(v);
    else
        *bits = static_cast<uint64_t>(static_cast<int64_t>(v));
    if (!r.isUnsigned && static_cast<int64_t>(*bits) > static_cast<int64_t>(r.hi)) return DISP_E_OVERFLOW;
    if (r.isUnsigned && *bits > r.hi) return DISP_E_OVERFLOW;
    return S_OK;
}

// Leaves the result in *bits as a 64-bit two's complement pattern, which convert narrows to the
// target's width. Null, Object and Error kinds are a type mismatch.
HRESULT toInteger(const Value& v, const IntRange& r, uint64_t* bits) {
    switch (v.kind) {
        case Value::Empty:
            *bits = 0;
            return S_OK;
        case Value::Bool:
            *bits = v.i ? (r.isUnsigned ? r.hi : static_cast<uint64_t>(int64_t(-1))) : 0;
            return S_OK;
        case Value::Signed:
            // The lower bound is checked first, so the cast to unsigned in the next test sees no
            // negative value.
            if (v.i < r.lo) return DISP_E_OVERFLOW;
            if (v.i >= 0 && static_cast<uint64_t>(v.i) > r.hi) return DISP_E_OVERFLOW;
            *bits = static_cast<uint64_t>(v.i);
            return S_OK;
        case Value::Unsigned:
            if (v.u > r.hi) return DISP_E_OVERFLOW;
            *bits = v.u;
            return S_OK;
        case Value::Real:
        case Value::Date:
            return fromReal(v.d, r, bits);
        case Value::Text: {
            ParsedNumber n;
            if (!parseNumber(v.text, &n)) return DISP_E_TYPEMISMATCH;
            if (!n.integral) return fromReal(n.real, r, bits);
            // Whole numbers go round again as integers and never pass through a double, which
            // would turn 9007199254740993 into 9007199254740992.
            Value exact;
            if (n.negative) {
                // 2^63 is the largest magnitude a negative int64_t can have.
                if (n.magnitude > 9223372036854775808ull) return DISP_E_OVERFLOW;
                exact.kind = Value::Signed;
                // Negated in unsigned arithmetic, so a magnitude of 2^63 gives INT64_MIN without
                // signed overflow.
                exact.i = static_cast<int64_t>(0 - n.magnitude);
            } else {
                exact.kind = Value::Unsigned;
                exact.u = n.magnitude;
            }
            return toInteger(exact, r, bits);
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// True becomes -1.0, and 64-bit integers above 2^53 may lose their low digits.
HRESULT toReal(const Value& v, double* out) {
    switch (v.kind) {
        case Value::Empty:
            *out = 0;
            return S_OK;
        case Value::Bool:
        case Value::Signed:
            *out = static_cast<double>(v.i);
            return S_OK;
        case Value::Unsigned:
            *out = static_cast<double>(v.u);
            return S_OK;
        case Value::Real:
        case Value::Date:
            *out = v.d;
            return S_OK;
        case Value::Text: {
            ParsedNumber n;
            if (!parseNumber(v.text, &n)) return DISP_E_TYPEMISMATCH;
            *out = n.real;
            // An infinity out of parseNumber means the text did not fit a double. An infinite
            // VT_R8 source is passed on by the case above instead.
            return std::isinf(n.real) ? DISP_E_OVERFLOW : S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Text goes to the date parser alone, so a plain number in text is not tried as a day count here.
// Other kinds become a number of days through toReal and are then checked against the range.
HRESULT toDate(const Value& v, double* out) {
    if (v.kind == Value::Text) {
        const std::wstring text = trimmed(v.text);
        return qcom::parseOleDate(text, out) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    const HRESULT hr = toReal(v, out);
    if (FAILED(hr)) return hr;
    // Written as a negated range test so that NaN is refused too. The small addition admits times
    // up to just short of day 2958466.
    if (!(*out >= qcom::kMinDate && *out < qcom::kMaxDate + 0.00001)) return DISP_E_OVERFLOW;
    return S_OK;
}

HRESULT toBool(const Value& v, bool* out) {
    if (v.kind == Value::Text) {
        std::wstring s = trimmed(v.text);
        // Lower case makes the comparison with "true" and "false" independent of case.
        for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (s == L"true") return *out = true, S_OK;
        if (s == L"false") return *out = false, S_OK;
        ParsedNumber n;
        if (!parseNumber(v.text, &n)) return DISP_E_TYPEMISMATCH;
        *out = n.real != 0 || (n.integral && n.magnitude != 0);
        return S_OK;
    }
    double d;
    switch (v.kind) {
        case Value::Empty:
            *out = false;
            return S_OK;
        case Value::Bool:
        case Value::Signed:
            *out = v.i != 0;
            return S_OK;
        case Value::Unsigned:
            *out = v.u != 0;
            return S_OK;
        case Value::Real:
        case Value::Date:
            d = v.d;
            *out = d != 0;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Shortest general form at the given precision: 1e20 gives "1E+20" and 0.5 gives "0.5".
std::wstring realText(double x, bool single) {
    if (std::isnan(x)) return L"NaN";
    if (std::isinf(x)) return x > 0 ? L"Infinity" : L"-Infinity";
    if (x == 0) x = 0;  // no "-0": a negative zero is written as zero
    char buf[64];
    const auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(x), std::chars_format::general, 7)
                          : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
    std::wstring out;
    for (const char* p = buf; p != r.ptr; ++p) out += static_cast<wchar_t>(*p == 'e' ? 'E' : *p);
    return out;
}

// Null, Object and Error kinds have no text form. flags matters for booleans only.
HRESULT toText(const Value& v, USHORT flags, std::wstring* out) {
    switch (v.kind) {
        case Value::Empty:
            out->clear();
            return S_OK;
        case Value::Signed:
            *out = std::to_wstring(v.i);
            return S_OK;
        case Value::Unsigned:
            *out = std::to_wstring(v.u);
            return S_OK;
        case Value::Real:
            *out = realText(v.d, v.single);
            return S_OK;
        case Value::Bool:
            *out = (flags & VARIANT_ALPHABOOL) ? (v.i ? L"True" : L"False") : (v.i ? L"-1" : L"0");
            return S_OK;
        case Value::Date:
            return qcom::formatOleDate(v.d, out) ? S_OK : DISP_E_OVERFLOW;
        case Value::Text:
            *out = v.text ? std::wstring(v.text, SysStringLen(v.text)) : std::wstring();
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Sets the tag and a null pointer before anything can fail, so *out can be cleared on every path.
// An empty source or a null object succeeds with a null pointer.
HRESULT toObject(const Value& v, VARTYPE vt, VARIANT* out) {
    out->vt = vt;
    out->punkVal = nullptr;
    if (v.kind == Value::Empty) return S_OK;
    if (v.kind != Value::Object) return DISP_E_TYPEMISMATCH;
    if (!v.object) return S_OK;
    // QueryInterface returns a counted reference, which *out then owns.
    return v.object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                    reinterpret_cast<void**>(&out->punkVal));
}

// Needs *out fresh from VariantInit and leaves cleaning up after a failure to the caller.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    if (vt == VT_EMPTY) return S_OK;
    // Also the only way through for arrays, VT_CY and VT_ERROR, whose targets are refused further
    // down.
    if (src.vt == vt) return VariantCopy(out, &src);
    if ((src.vt & VT_ARRAY) || (vt & (VT_ARRAY | VT_BYREF | VT_VECTOR))) {
        return (vt & VT_BYREF) ? DISP_E_BADVARTYPE : DISP_E_TYPEMISMATCH;
    }
    Value v;
    HRESULT hr = decode(src, &v);
    if (FAILED(hr)) return hr;
    if (vt == VT_NULL) {
        // A VT_NULL source was already copied by the equal-type case, which leaves VT_EMPTY as the
        // one source accepted here.
        if (v.kind != Value::Empty) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (v.kind == Value::Null || (v.kind == Value::Error && vt != VT_ERROR)) return DISP_E_TYPEMISMATCH;

    // Starts at 0 so the casts below have a defined value even when toInteger fails.
    uint64_t bits = 0;
    auto integer = [&](int64_t lo, uint64_t hi, bool isUnsigned) {
        return toInteger(v, IntRange{lo, hi, isUnsigned}, &bits);
    };
    switch (vt) {
        case VT_I1:
            hr = integer(-128, 127, false);
            out->cVal = static_cast<CHAR>(bits);
            break;
        case VT_UI1:
            hr = integer(0, 0xFF, true);
            out->bVal = static_cast<BYTE>(bits);
            break;
        case VT_I2:
            hr = integer(-32768, 32767, false);
            out->iVal = static_cast<SHORT>(bits);
            break;
        case VT_UI2:
            hr = integer(0, 0xFFFF, true);
            out->uiVal = static_cast<USHORT>(bits);
            break;
        case VT_I4:
        case VT_INT:
            hr = integer(INT32_MIN, INT32_MAX, false);
            out->lVal = static_cast<LONG>(bits);
            break;
        case VT_UI4:
        case VT_UINT:
            hr = integer(0, UINT32_MAX, true);
            out->ulVal = static_cast<ULONG>(bits);
            break;
        case VT_I8:
            hr = integer(INT64_MIN, INT64_MAX, false);
            out->llVal = static_cast<LONGLONG>(bits);
            break;
        case VT_UI8:
            hr = integer(0, UINT64_MAX, true);
            out->ullVal = bits;
            break;
        case VT_R4: {
            double d = 0;
            hr = toReal(v, &d);
            // Finite values too large for a float are an overflow, such as 1e39; an infinite
            // source stays infinite.
            if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > FLT_MAX) hr = DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
            hr = toReal(v, &out->dblVal);
            break;
        case VT_DATE:
            hr = toDate(v, &out->date);
            break;
        case VT_BOOL: {
            bool b = false;
            hr = toBool(v, &b);
            out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_BSTR: {
            std::wstring text;
            hr = toText(v, flags, &text);
            if (SUCCEEDED(hr)) {
                out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
                if (!out->bstrVal) hr = E_OUTOFMEMORY;
            }
            break;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // Returns directly because toObject sets the tag itself.
            return toObject(v, vt, out);
        case VT_ERROR:
            return DISP_E_TYPEMISMATCH;
        default:
            return DISP_E_BADVARTYPE;
    }
    // The tag is set last. Until then *out counts as VT_EMPTY, so clearing it after a failure
    // frees nothing.
    if (SUCCEEDED(hr)) out->vt = vt;
    return hr;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // Read a VT_BYREF source through its reference, into a value of our own.
    VARIANT direct;
    VariantInit(&direct);
    const VARIANT* from = src;
    if (src->vt & VT_BYREF) {
        // This makes an owned copy, which is why direct is cleared after the conversion.
        const HRESULT hr = VariantCopyInd(&direct, src);
        if (FAILED(hr)) return hr;
        from = &direct;
    }
    VARIANT result;
    VariantInit(&result);
    // Nothing in result is shared with the source's storage, which is what allows dest and src to
    // be the same VARIANT.
    HRESULT hr = convert(*from, flags, vt, &result);
    VariantClear(&direct);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Can still fail, for instance on a locked array; then the new value is dropped and *dest
    // keeps the old one.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Hands ownership over to *dest, so result must not be cleared after this.
    std::memcpy(static_cast<void*>(dest), &result, sizeof(VARIANT));
    return S_OK;
}
