#pragma once
// _variant_t: a VARIANT that owns its value (copies deeply, clears on destruction).
// It IS a VARIANT (public base), so it passes wherever a VARIANT* or const VARIANT& is expected.
// Extractors and ChangeType convert with VariantChangeType and throw _com_error on failure.
// Thread-compatible: one thread per instance.

#include <string>
#include <type_traits>

#include "platform/com/BstrT.h"
#include "platform/com/ComError.h"
#include "platform/com/Variant.h"

template <class I>
class _com_ptr_t;

class _variant_t : public VARIANT {
public:
    _variant_t() noexcept { VariantInit(this); }
    _variant_t(const VARIANT& src);  // deep copy
    _variant_t(const _variant_t& src);
    _variant_t(_variant_t&& src) noexcept;  // src is left VT_EMPTY
    // fCopy false takes over src's value and leaves src VT_EMPTY; true copies it.
    _variant_t(VARIANT& src, bool fCopy);
    ~_variant_t() { VariantClear(this); }

    // Numbers. Note int32_t is `int`: the default is VT_INT; pass VT_I4 for a VT_I4 (also VT_ERROR, VT_BOOL).
    _variant_t(int32_t value, VARTYPE vt = VT_INT);
    _variant_t(uint32_t value, VARTYPE vt = VT_UINT);  // VT_UINT or VT_UI4
    _variant_t(int16_t value, VARTYPE vt = VT_I2);     // VT_I2 or VT_BOOL
    _variant_t(uint16_t value) noexcept;               // VT_UI2
    _variant_t(long value) noexcept;                   // VT_I8 (long is 64-bit here)
    _variant_t(long long value) noexcept;              // VT_I8
    _variant_t(unsigned long value) noexcept;          // VT_UI8
    _variant_t(unsigned long long value) noexcept;     // VT_UI8
    _variant_t(unsigned char value) noexcept;          // VT_UI1
    _variant_t(char value) noexcept;                   // VT_I1
    _variant_t(signed char value) noexcept;            // VT_I1
    _variant_t(float value) noexcept;                  // VT_R4
    _variant_t(double value, VARTYPE vt = VT_R8);      // VT_R8 or VT_DATE
    _variant_t(bool value) noexcept;                   // VT_BOOL, VARIANT_TRUE / VARIANT_FALSE
    // Texts become VT_BSTR (narrow texts are UTF-8); a null pointer gives a VT_BSTR with a null BSTR.
    _variant_t(const wchar_t* text);
    _variant_t(const char* text);
    _variant_t(const std::wstring& text);
    _variant_t(const std::string& text);
    _variant_t(const _bstr_t& text);
    // Objects: VT_DISPATCH / VT_UNKNOWN holding one reference (added unless addRef is false, in which case
    // the VARIANT takes over the caller's reference). A null pointer is allowed.
    _variant_t(IDispatch* object, bool addRef = true) noexcept;
    _variant_t(IUnknown* object, bool addRef = true) noexcept;
    // A smart pointer: VT_DISPATCH when I is an automation interface, else VT_UNKNOWN; adds a reference.
    template <class I>
    _variant_t(const _com_ptr_t<I>& ptr) noexcept;

    _variant_t& operator=(const _variant_t& src);
    _variant_t& operator=(_variant_t&& src) noexcept;
    _variant_t& operator=(const VARIANT& src);

    // Same type and equal value (texts by content, objects by identity, arrays never equal).
    bool operator==(const VARIANT& other) const noexcept;
    bool operator!=(const VARIANT& other) const noexcept { return !(*this == other); }

    // Extractors: the value converted to the type (a copy; *this is unchanged). Throw _com_error.
    operator int16_t() const;
    operator uint16_t() const;
    operator int32_t() const;        // through VT_I4
    operator uint32_t() const;       // through VT_UI4
    operator long() const;           // through VT_I8
    operator unsigned long() const;  // through VT_UI8
    operator unsigned char() const;
    operator char() const;
    operator float() const;
    operator double() const;  // VT_DATE gives its day number
    operator bool() const;
    operator _bstr_t() const;
    // New reference for the caller (null for VT_EMPTY).
    operator IDispatch*() const;
    operator IUnknown*() const;

    void Clear();  // throws _com_error when the value cannot be cleared
    // Converts src (or *this when null) to vt into *this; throws _com_error, *this unchanged on failure.
    void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
    void Attach(VARIANT& src);  // takes over src's value, leaves src VT_EMPTY
    VARIANT Detach() noexcept;  // gives up the value; *this becomes VT_EMPTY
    VARIANT& GetVARIANT() noexcept { return *this; }
    VARIANT* GetAddress();  // clears, then the address for an out parameter
};

template <class I>
_variant_t::_variant_t(const _com_ptr_t<I>& ptr) noexcept {
    VariantInit(this);
    I* raw = ptr.GetInterfacePtr();
    if constexpr (std::is_base_of_v<IDispatch, I>) {
        vt = VT_DISPATCH;
        pdispVal = raw;
    } else {
        vt = VT_UNKNOWN;
        punkVal = raw;
    }
    if (raw) raw->AddRef();
}
