/*
 * Wraps VARIANT in a class that manages what the value owns and turns failure codes into a call to
 * _com_issue_error. The constructors choose a tag from the C++ argument type, the cast operators
 * read the value back, converting through VariantChangeType when the tag differs, and the copying
 * members rely on VariantCopy. Moves, Attach and Detach pass ownership by copying the raw bytes
 * and then resetting the giver, so exactly one side ends up responsible for freeing.
 */
#include "platform/com/VariantT.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/com/VariantConvert.h"

namespace {

// The single route from HRESULT to error. Callers go on as if the call succeeded, so they rely on
// _com_issue_error not returning.
void check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

// *this converted to vt, as a new value.
_variant_t converted(const VARIANT& v, VARTYPE vt) {
    _variant_t out;
    check(VariantChangeType(&out, &v, 0, vt));
    return out;
}

}  // namespace

_variant_t::_variant_t(const VARIANT& src) {
    // VariantCopy clears its destination first and would act on an indeterminate tag without this.
    VariantInit(this);
    check(VariantCopy(this, &src));
}

_variant_t::_variant_t(const _variant_t& src) : _variant_t(static_cast<const VARIANT&>(src)) {}

_variant_t::_variant_t(_variant_t&& src) noexcept {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
    // Without this reset both objects would free the same string, array or reference.
    VariantInit(&src);
}

// With fCopy false the value is taken over and src becomes VT_EMPTY; with true, src keeps its own.
_variant_t::_variant_t(VARIANT& src, bool fCopy) {
    VariantInit(this);
    if (fCopy) {
        check(VariantCopy(this, &src));
    } else {
        std::memcpy(static_cast<VARIANT*>(this), &src, sizeof(VARIANT));
        VariantInit(&src);
    }
}

// The tag is set last and only for the listed types. VT_BOOL reduces any nonzero value, so 5 is
// stored as VARIANT_TRUE (-1).
_variant_t::_variant_t(int32_t value, VARTYPE type) {
    VariantInit(this);
    switch (type) {
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            lVal = value;
            break;
        case VT_BOOL:
            boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            _com_issue_error(E_INVALIDARG);
    }
    vt = type;
}

_variant_t::_variant_t(uint32_t value, VARTYPE type) {
    VariantInit(this);
    if (type != VT_UI4 && type != VT_UINT) _com_issue_error(E_INVALIDARG);
    vt = type;
    ulVal = value;
}

_variant_t::_variant_t(int16_t value, VARTYPE type) {
    VariantInit(this);
    switch (type) {
        case VT_I2:
            iVal = value;
            break;
        case VT_BOOL:
            boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            _com_issue_error(E_INVALIDARG);
    }
    vt = type;
}

_variant_t::_variant_t(uint16_t value) noexcept {
    VariantInit(this);
    vt = VT_UI2;
    uiVal = value;
}
// Stored as VT_I8 whatever the width of long, matching the long cast operator below.
_variant_t::_variant_t(long value) noexcept {
    VariantInit(this);
    vt = VT_I8;
    llVal = value;
}
_variant_t::_variant_t(long long value) noexcept {
    VariantInit(this);
    vt = VT_I8;
    llVal = value;
}
_variant_t::_variant_t(unsigned long value) noexcept {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = value;
}
_variant_t::_variant_t(unsigned long long value) noexcept {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = value;
}
_variant_t::_variant_t(unsigned char value) noexcept {
    VariantInit(this);
    vt = VT_UI1;
    bVal = value;
}
_variant_t::_variant_t(char value) noexcept {
    VariantInit(this);
    vt = VT_I1;
    cVal = value;
}
_variant_t::_variant_t(signed char value) noexcept {
    VariantInit(this);
    vt = VT_I1;
    cVal = static_cast<char>(value);
}
_variant_t::_variant_t(float value) noexcept {
    VariantInit(this);
    vt = VT_R4;
    fltVal = value;
}

_variant_t::_variant_t(double value, VARTYPE type) {
    VariantInit(this);
    // VT_DATE is a double counting days, so both tags share dblVal.
    if (type != VT_R8 && type != VT_DATE) _com_issue_error(E_INVALIDARG);
    vt = type;
    dblVal = value;
}

_variant_t::_variant_t(bool value) noexcept {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The text constructors go through a temporary _bstr_t, which may die on return because the
// constructor below takes a copy.
_variant_t::_variant_t(const wchar_t* text) : _variant_t(_bstr_t(text)) {}
_variant_t::_variant_t(const char* text) : _variant_t(_bstr_t(text)) {}
_variant_t::_variant_t(const std::wstring& text) : _variant_t(_bstr_t(text)) {}
_variant_t::_variant_t(const std::string& text) : _variant_t(_bstr_t(text)) {}

_variant_t::_variant_t(const _bstr_t& text) {
    VariantInit(this);
    // Passing true asks for a separate BSTR, which this object then owns.
    bstrVal = text.copy(true);
    vt = VT_BSTR;
}

// With addRef false the caller's own reference is taken over, and the caller must not release it.
// A null object is allowed.
_variant_t::_variant_t(IDispatch* object, bool addRef) noexcept {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object && addRef) object->AddRef();
}

_variant_t::_variant_t(IUnknown* object, bool addRef) noexcept {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = object;
    if (object && addRef) object->AddRef();
}

// The cast selects the VARIANT overload; without it this operator would call itself.
_variant_t& _variant_t::operator=(const _variant_t& src) { return *this = static_cast<const VARIANT&>(src); }

_variant_t& _variant_t::operator=(_variant_t&& src) noexcept {
    // On a self-move, clearing first would destroy the value about to be taken.
    if (this != &src) {
        VariantClear(this);
        std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
        VariantInit(&src);
    }
    return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& src) {
    // VariantCopy accepts this object as its own source, and a failed copy leaves the old value in
    // place.
    check(VariantCopy(this, &src));
    return *this;
}

// Compares without converting: a VT_I2 of 5 and a VT_I4 of 5 are unequal. Integers are compared by
// their bits, which is enough once the tags match.
bool _variant_t::operator==(const VARIANT& other) const noexcept {
    if (vt != other.vt) return false;
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I1:
        case VT_UI1:
            return bVal == other.bVal;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return iVal == other.iVal;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            return lVal == other.lVal;
        case VT_I8:
        case VT_UI8:
            return llVal == other.llVal;
        case VT_R4:
            return fltVal == other.fltVal;
        case VT_R8:
        case VT_DATE:
            return dblVal == other.dblVal;
        case VT_BSTR:
            // Lengths are compared before characters, so embedded nulls count and a null BSTR
            // equals an empty one.
            return SysStringLen(bstrVal) == SysStringLen(other.bstrVal) &&
                   (SysStringLen(bstrVal) == 0 || std::wmemcmp(bstrVal, other.bstrVal, SysStringLen(bstrVal)) == 0);
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // Compares the held pointers; no QueryInterface is made to find out whether two
            // interfaces belong to one object.
            return punkVal == other.punkVal;
        default:
            // References are equal when they point to the same address. Values without VT_BYREF
            // that reach this point, such as arrays and VT_CY, are reported unequal.
            return (vt & VT_BYREF) && byref == other.byref;
    }
}

// These casts read a matching tag directly and otherwise convert a temporary copy, leaving this
// object unchanged. A value that does not fit goes to check: 40000 in a VT_I4 overflows here.
_variant_t::operator int16_t() const { return vt == VT_I2 ? iVal : converted(*this, VT_I2).iVal; }
_variant_t::operator uint16_t() const { return vt == VT_UI2 ? uiVal : converted(*this, VT_UI2).uiVal; }
// VT_INT uses the same 32-bit slot as VT_I4 and needs no conversion.
_variant_t::operator int32_t() const { return vt == VT_I4 || vt == VT_INT ? lVal : converted(*this, VT_I4).lVal; }
_variant_t::operator uint32_t() const { return vt == VT_UI4 || vt == VT_UINT ? ulVal : converted(*this, VT_UI4).ulVal; }
_variant_t::operator long() const { return vt == VT_I8 ? llVal : converted(*this, VT_I8).llVal; }
_variant_t::operator unsigned long() const { return vt == VT_UI8 ? ullVal : converted(*this, VT_UI8).ullVal; }
_variant_t::operator unsigned char() const { return vt == VT_UI1 ? bVal : converted(*this, VT_UI1).bVal; }
_variant_t::operator char() const { return vt == VT_I1 ? cVal : converted(*this, VT_I1).cVal; }
_variant_t::operator float() const { return vt == VT_R4 ? fltVal : converted(*this, VT_R4).fltVal; }
// A VT_DATE is returned as its day count.
_variant_t::operator double() const { return vt == VT_R8 || vt == VT_DATE ? dblVal : converted(*this, VT_R8).dblVal; }
_variant_t::operator bool() const { return vt == VT_BOOL ? boolVal != 0 : converted(*this, VT_BOOL).boolVal != 0; }
_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

_variant_t::operator IDispatch*() const {
    _variant_t object = converted(*this, VT_DISPATCH);
    // Takes the pointer out of the temporary so that its cleanup does not release it. The caller
    // receives a counted reference and must release it; an empty value gives null.
    return static_cast<IDispatch*>(std::exchange(object.pdispVal, nullptr));
}

_variant_t::operator IUnknown*() const {
    _variant_t object = converted(*this, VT_UNKNOWN);
    // Ownership passes to the caller, as with IDispatch above.
    return std::exchange(object.punkVal, nullptr);
}

void _variant_t::Clear() { check(VariantClear(this)); }

void _variant_t::ChangeType(VARTYPE type, const _variant_t* src) {
    // Without src the value is converted in place, and it stays unchanged if the conversion fails.
    check(VariantChangeType(this, src ? src : this, 0, type));
}

void _variant_t::Attach(VARIANT& src) {
    // A failure here, such as a locked array, stops before src is touched. src must be a different
    // VARIANT, because this step would free its value.
    check(VariantClear(this));
    std::memcpy(static_cast<VARIANT*>(this), &src, sizeof(VARIANT));
    VariantInit(&src);
}

// Gives the value away without freeing it; the caller has to end the returned VARIANT with
// VariantClear.
VARIANT _variant_t::Detach() noexcept {
    VARIANT out;
    std::memcpy(&out, static_cast<VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
    return out;
}

VARIANT* _variant_t::GetAddress() {
    // The caller may overwrite the VARIANT through the returned pointer, and an old value still
    // inside would then leak.
    Clear();
    return this;
}
