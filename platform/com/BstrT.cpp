/*
 * Implements _bstr_t as a handle to a shared Data block that owns one BSTR. Assignment and joining
 * build a new block instead of changing the old one, so other holders keep their text. An empty
 * string may be a null data_ or a block with a null BSTR, and GetBSTR() gives null for both.
 * Failed allocations and conversions are raised as COM errors.
 */
#include "platform/com/BstrT.h"

#include <cwchar>
#include <mutex>

#include "platform/com/ComError.h"
#include "platform/com/VariantConvert.h"
#include "platform/com/VariantT.h"

// One shared, immutable string and its UTF-8 form, made on first demand.
struct _bstr_t::Data {
    // Takes ownership of s. Copying is deleted because two blocks would free the same string.
    explicit Data(BSTR s) : wide(s) {}
    ~Data() { SysFreeString(wide); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    BSTR wide;
    // Several threads may share one block through their own _bstr_t, so the UTF-8 form is made
    // under this flag.
    std::once_flag narrowOnce;
    std::string narrow;
};

namespace {
// A null BSTR reads as an empty string in this layer, so a failed allocation must be raised here
// or it would pass for empty text.
BSTR checked(BSTR s, bool wanted) {
    if (wanted && !s) _com_issue_error(E_OUTOFMEMORY);
    return s;
}
}  // namespace

_bstr_t::_bstr_t(const wchar_t* text)
    : data_(text ? std::make_shared<Data>(checked(SysAllocString(text), true)) : nullptr) {}

_bstr_t::_bstr_t(const char* text)
    : data_(text ? std::make_shared<Data>(checked(qcom::allocBstrUtf8(text), true)) : nullptr) {}

_bstr_t::_bstr_t(const std::wstring& text) : data_(std::make_shared<Data>(checked(qcom::allocBstr(text), true))) {}

_bstr_t::_bstr_t(const std::string& text) : data_(std::make_shared<Data>(checked(qcom::allocBstrUtf8(text), true))) {}

// Without fCopy the object takes over text and frees it later, so the caller must not.
_bstr_t::_bstr_t(BSTR text, bool fCopy) {
    if (!text) return;
    data_ = std::make_shared<Data>(fCopy ? checked(SysAllocStringLen(text, SysStringLen(text)), true) : text);
}

_bstr_t::_bstr_t(const _variant_t& value) {
    if (value.vt == VT_BSTR) {
        *this = _bstr_t(value.bstrVal, true);
        return;
    }
    // The conversion goes into a temporary, leaving value as it was; Detach() then hands its BSTR
    // over, so that it is not freed twice.
    _variant_t text;
    const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr)) _com_issue_error(hr);
    *this = _bstr_t(text.Detach().bstrVal, false);
}

_bstr_t& _bstr_t::operator=(const wchar_t* text) { return *this = _bstr_t(text); }
_bstr_t& _bstr_t::operator=(const char* text) { return *this = _bstr_t(text); }
_bstr_t& _bstr_t::operator=(const _variant_t& value) { return *this = _bstr_t(value); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& other) { return *this = *this + other; }

_bstr_t _bstr_t::operator+(const _bstr_t& other) const {
    const UINT a = length(), b = other.length();
    BSTR joined = checked(SysAllocStringLen(nullptr, a + b), true);
    // An empty side may have a null BSTR, which must not reach wmemcpy. For "ab" + "cd" the second
    // copy starts at offset 2, and the NUL is already in place from the allocation.
    if (a) std::wmemcpy(joined, GetBSTR(), a);
    if (b) std::wmemcpy(joined + a, other.GetBSTR(), b);
    return _bstr_t(joined, false);
}

_bstr_t::operator const wchar_t*() const noexcept {
    BSTR s = GetBSTR();
    return s ? s : L"";
}

_bstr_t::operator const char*() const {
    if (!data_ || !data_->wide) return "";
    Data& d = *data_;
    std::call_once(d.narrowOnce, [&d] { d.narrow = qcom::toUtf8(qcom::bstrText(d.wide)); });
    // The pointer belongs to the shared block and is valid only while some _bstr_t still holds it.
    return d.narrow.c_str();
}

int _bstr_t::compare(const _bstr_t& other) const noexcept {
    const UINT a = length(), b = other.length();
    // Compares the common length first, embedded NULs included, then the lengths: "ab" against
    // "abc" ties over 2 characters and gives -1. Null and empty strings are equal.
    const int c = a && b ? std::wmemcmp(GetBSTR(), other.GetBSTR(), a < b ? a : b) : 0;
    if (c != 0) return c;
    return a < b ? -1 : a > b ? 1 : 0;
}

UINT _bstr_t::length() const noexcept { return SysStringLen(GetBSTR()); }

BSTR _bstr_t::GetBSTR() const noexcept { return data_ ? data_->wide : nullptr; }

BSTR* _bstr_t::GetAddress() {
    // A new block comes first, so that a write through the returned address cannot reach strings
    // sharing the old one. The BSTR written there is then owned by this block.
    data_ = std::make_shared<Data>(nullptr);
    return &data_->wide;
}

BSTR _bstr_t::copy(bool fCopy) const {
    BSTR s = GetBSTR();
    // Without fCopy the result still belongs to this object and must not be freed by the caller.
    if (!fCopy || !s) return s;
    return checked(SysAllocStringLen(s, SysStringLen(s)), true);
}

void _bstr_t::Attach(BSTR s) { *this = _bstr_t(s, false); }

BSTR _bstr_t::Detach() {
    if (!data_) return nullptr;
    BSTR s;
    // A sole holder gives its BSTR away, and wide is cleared so that ~Data does not free it. With
    // other holders the caller gets a copy and theirs stays intact.
    if (data_.use_count() == 1) {
        s = data_->wide;
        data_->wide = nullptr;
    } else {
        s = copy(true);
    }
    data_.reset();
    return s;
}

std::wstring _bstr_t::wstr() const { return qcom::bstrText(GetBSTR()); }

std::string _bstr_t::str() const { return qcom::toUtf8(wstr()); }
