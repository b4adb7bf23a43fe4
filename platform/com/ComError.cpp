/*
 * Implements the exception that carries a failed HRESULT together with an optional IErrorInfo.
 * Each exception owns one reference to that object, which copies add to and destructors release.
 * Description, Source and GUID ask the object on each call, while the message text is built from
 * the HRESULT on first use and then kept. The two throwing functions at the end differ in whether
 * they attach the thread's error information.
 */
#include "platform/com/ComError.h"

#include <cwchar>
#include <utility>

#include "platform/com/BstrT.h"

namespace {

struct HresultText {
    HRESULT hr;
    const wchar_t* text;
};

// The layer's own message texts (no trailing line break).
constexpr HresultText kTexts[] = {
    {S_OK, L"The operation completed successfully."},
    {S_FALSE, L"The operation completed with a false result."},
    {E_NOTIMPL, L"Not implemented."},
    {E_NOINTERFACE, L"No such interface supported."},
    {E_POINTER, L"Invalid pointer."},
    {E_ABORT, L"Operation aborted."},
    {E_FAIL, L"Unspecified error."},
    {E_UNEXPECTED, L"Catastrophic failure."},
    {E_ACCESSDENIED, L"Access is denied."},
    {E_OUTOFMEMORY, L"Not enough memory to complete this operation."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, L"Class does not support aggregation."},
    {REGDB_E_CLASSNOTREG, L"Class not registered."},
    {CO_E_CLASSSTRING, L"Invalid class string."},
    {DISP_E_BADVARTYPE, L"Bad variable type."},
    {DISP_E_OVERFLOW, L"Out of present range."},
    {DISP_E_BADINDEX, L"Invalid index."},
    {DISP_E_ARRAYISLOCKED, L"Memory is locked."},
    {DISP_E_TYPEMISMATCH, L"Type mismatch."},
    {DISP_E_EXCEPTION, L"Exception occurred."},
};

constexpr uint32_t kDispatchFirst = 0x80040200u;
constexpr uint32_t kDispatchLast = 0x8004FFFFu;

}  // namespace

namespace qcom {
const wchar_t* hresultText(HRESULT hr) {
    for (const auto& entry : kTexts)
        if (entry.hr == hr) return entry.text;
    return nullptr;
}
}  // namespace qcom

_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) : hr_(hr), info_(info) {
    if (info_ && addRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& other) : hr_(other.hr_), info_(other.info_) {
    if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) {
    if (this != &other) {
        // The copy takes its reference before anything changes, and after the swap its destructor
        // releases the old one.
        _com_error copy(other);
        std::swap(hr_, copy.hr_);
        std::swap(info_, copy.info_);
        // The cached text belongs to the previous HRESULT, so ErrorMessage must build it again.
        message_.clear();
    }
    return *this;
}

_com_error::~_com_error() {
    if (info_) info_->Release();
}

uint16_t _com_error::WCode() const {
    // Failure codes are negative as HRESULT, so the range test needs the unsigned value.
    // 0x80040205 gives 5, while 0x80040200 gives 0, the same as a code outside the range.
    const uint32_t code = static_cast<uint32_t>(hr_);
    return code >= kDispatchFirst && code <= kDispatchLast ? static_cast<uint16_t>(code - kDispatchFirst) : 0;
}

IErrorInfo* _com_error::ErrorInfo() const {
    if (info_) info_->AddRef();
    return info_;
}

const wchar_t* _com_error::ErrorMessage() const {
    // The text is kept in the object because the caller receives a bare pointer into it.
    // 0x80040205 reads "IDispatch error #5"; 0x80040200 has a WCode of 0 and so reads "Unknown
    // error 0x80040200".
    if (message_.empty()) {
        if (const wchar_t* known = qcom::hresultText(hr_)) {
            message_ = known;
        } else {
            wchar_t buf[64];
            if (WCode() != 0)
                std::swprintf(buf, 64, L"IDispatch error #%d", WCode());
            else
                std::swprintf(buf, 64, L"Unknown error 0x%0X", static_cast<unsigned>(hr_));
            message_ = buf;
        }
    }
    return message_.c_str();
}

_bstr_t _com_error::Description() const {
    BSTR text = nullptr;
    if (info_) info_->GetDescription(&text);
    // The false argument makes the result own the BSTR, so it must not be freed here.
    return _bstr_t(text, false);
}

_bstr_t _com_error::Source() const {
    BSTR text = nullptr;
    if (info_) info_->GetSource(&text);
    return _bstr_t(text, false);
}

::GUID _com_error::GUID() const {
    ::GUID id = GUID_NULL;
    if (info_) info_->GetGUID(&id);
    return id;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID) {
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    // The reference obtained from GetErrorInfo passes to the exception, as addRef defaults to
    // false. With nothing published, info stays null and the error carries only hr.
    throw _com_error(hr, info);
}
