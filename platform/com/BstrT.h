#pragma once
// _bstr_t: a BSTR with value semantics. Copies share one immutable string (reference-counted); every
// changing operation gives the changed object a string of its own. Narrow texts are UTF-8.
// Distinct objects may be used from distinct threads, even when they share a string.

#include <memory>
#include <string>

#include "platform/com/Bstr.h"

class _variant_t;

class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const wchar_t* text);  // null gives an empty string
    _bstr_t(const char* text);     // UTF-8; null gives an empty string
    _bstr_t(const std::wstring& text);
    _bstr_t(const std::string& text);  // UTF-8
    // Copies the BSTR (fCopy true) or takes ownership of it (fCopy false).
    _bstr_t(BSTR text, bool fCopy);
    // The VARIANT converted to text (VariantChangeType); throws _com_error when it cannot be.
    _bstr_t(const _variant_t& value);

    _bstr_t& operator=(const wchar_t* text);
    _bstr_t& operator=(const char* text);
    _bstr_t& operator=(const _variant_t& value);
    _bstr_t& operator+=(const _bstr_t& other);
    _bstr_t operator+(const _bstr_t& other) const;

    // Never null: an empty string gives "" (unlike OLE, which gives null here).
    operator const wchar_t*() const noexcept;
    operator const char*() const;
    bool operator!() const noexcept { return length() == 0; }

    // Ordinal comparison of the wide texts; null and "" are equal.
    int compare(const _bstr_t& other) const noexcept;
    bool operator==(const _bstr_t& o) const noexcept { return compare(o) == 0; }
    bool operator!=(const _bstr_t& o) const noexcept { return compare(o) != 0; }
    bool operator<(const _bstr_t& o) const noexcept { return compare(o) < 0; }
    bool operator==(const wchar_t* o) const { return compare(_bstr_t(o)) == 0; }
    bool operator!=(const wchar_t* o) const { return compare(_bstr_t(o)) != 0; }
    bool operator==(const char* o) const { return compare(_bstr_t(o)) == 0; }
    bool operator!=(const char* o) const { return compare(_bstr_t(o)) != 0; }

    UINT length() const noexcept;
    // The held BSTR (possibly null), still owned by this object.
    BSTR GetBSTR() const noexcept;
    // Frees the held string and returns a slot for an out parameter; the object owns what is put there.
    BSTR* GetAddress();
    // A new copy the caller owns (fCopy true) or the held BSTR itself (fCopy false, still owned here).
    BSTR copy(bool fCopy = true) const;
    // Takes ownership of s; Detach gives up ownership of the held string (the caller frees it).
    void Attach(BSTR s);
    BSTR Detach();
    std::wstring wstr() const;  // the text as a std::wstring
    std::string str() const;    // the text as UTF-8

private:
    struct Data;
    std::shared_ptr<Data> data_;
};
