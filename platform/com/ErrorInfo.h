#pragma once
// Error information that an object publishes on the calling thread when a call fails.
//
// The failing object calls SetErrorInfo(0, info) before returning its HRESULT; the caller's
// _com_issue_errorex takes it with GetErrorInfo and hands it to the _com_error it raises.
// The slot is per thread.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

struct IErrorInfo : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    // Each returns a new BSTR the caller frees (null for none).
    virtual HRESULT GetGUID(GUID* out) = 0;
    virtual HRESULT GetSource(BSTR* out) = 0;
    virtual HRESULT GetDescription(BSTR* out) = 0;
    virtual HRESULT GetHelpFile(BSTR* out) = 0;
    virtual HRESULT GetHelpContext(ULONG* out) = 0;
};
inline constexpr const IID& IID_IErrorInfo = IErrorInfo::iid;

// Replaces the thread's error information (null clears it); the slot takes its own reference. S_OK.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Moves the thread's error information to *out (the caller owns the reference) and clears the slot.
// S_OK, or S_FALSE with *out null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);

namespace qcom {
// A new error-information object (reference count 1, owned by the caller).
IErrorInfo* createErrorInfo(const std::wstring& description, const std::wstring& source = L"",
                            const GUID& interfaceId = GUID_NULL);
}  // namespace qcom
