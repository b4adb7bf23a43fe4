#pragma once
// _com_error: the exception that a failed COM call raises at its call site.
//
// Deliberately NOT derived from std::exception: code that catches std::exception must let COM errors
// pass. Copying shares the error-information object. Thread-compatible (one thread per instance).

#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

class _bstr_t;

class _com_error {
public:
    // Takes over `info` (one reference) unless addRef is true, in which case it adds its own.
    explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false);
    _com_error(const _com_error& other);
    _com_error& operator=(const _com_error& other);
    ~_com_error();

    HRESULT Error() const { return hr_; }
    // hr - 0x80040200 for an HRESULT in 0x80040200..0x8004FFFF (the dispatch range), else 0.
    uint16_t WCode() const;
    // The error information with a new reference for the caller, or null.
    IErrorInfo* ErrorInfo() const;
    // The layer's own text for the HRESULT; for codes it does not know, "IDispatch error #<wcode>" in the
    // dispatch range (when wcode is not 0) or "Unknown error 0x<HRESULT in hex>". Valid while *this lives.
    const wchar_t* ErrorMessage() const;
    // From the error information; empty (null BSTR) without one.
    _bstr_t Description() const;
    _bstr_t Source() const;
    ::GUID GUID() const;

private:
    HRESULT hr_;
    IErrorInfo* info_;
    mutable std::wstring message_;
};

// Throws _com_error(hr) without error information.
[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws _com_error(hr) with the error information the failing object published on this thread (taken
// from the thread's slot, see GetErrorInfo); `object` and `iid` name the failing call.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid);

namespace qcom {
// Raises the failure of a call on `object` (an interface of identifier iid) as _com_error; does nothing
// for a success code. The interface wrappers that throw use this.
inline void checkCall(HRESULT hr, IUnknown* object, REFIID iid) {
    if (FAILED(hr)) _com_issue_errorex(hr, object, iid);
}
// The layer's HRESULT text table: the text for a known code, or null.
const wchar_t* hresultText(HRESULT hr);
}  // namespace qcom
