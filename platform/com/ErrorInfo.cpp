/*
 * Holds one error object per thread, which SetErrorInfo replaces and GetErrorInfo hands over to
 * its caller.
 */
#include "platform/com/ErrorInfo.h"

#include "platform/com/ErrorInfoObject.h"

namespace {

// The thread's published error information (one reference held).
thread_local IErrorInfoPtr threadErrorInfo;

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    threadErrorInfo = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = threadErrorInfo.Detach();
    // Detach emptied the slot, so a second call without a new SetErrorInfo returns S_FALSE.
    return *out ? S_OK : S_FALSE;
}

namespace qcom {

IErrorInfo* createErrorInfo(const std::wstring& description, const std::wstring& source, const GUID& id) {
    return makeObject<ErrorInfoObject<>>(description, source, id).Detach();
}

}  // namespace qcom
