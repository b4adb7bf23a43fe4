// The part of the error family that reads COM errors.

#include "frame/Error.h"

#include "orvoaut/api/OrvoErrors.h"
#include "platform/com/BstrT.h"
#include "platform/com/ComError.h"

namespace cgictl {
namespace Error {

ComErrorDetails comErrorDetails(const _com_error& error) {
    ComErrorDetails details;
    details.hresult = error.Error();
    if (const wchar_t* message = error.ErrorMessage()) {
        details.errorMessage = message;
    }
    // The named _bstr_t keeps alive the buffer that text points into for the block below.
    const _bstr_t description = error.Description();
    if (const wchar_t* text = description) {
        details.description = text;
    }
    // Passing false makes the smart pointer adopt the reference that ErrorInfo() hands over
    // instead of adding one; owner below takes over the QueryInterface result in the same way.
    const IErrorInfoPtr info(error.ErrorInfo(), false);
    IOrvoErrorInfo* extended = nullptr;
    if (info && SUCCEEDED(info.QueryInterface(IOrvoErrorInfo::iid, extended)) && extended != nullptr) {
        const IOrvoErrorInfoPtr owner(extended, false);
        USHORT code = 0;
        const HRESULT read = owner->GetCode(&code);
        // A failed GetCode raises a COM error of its own, so the details gathered so far are lost
        // and a constructor that called this function does not complete.
        if (FAILED(read)) {
            _com_issue_error(read);
        }
        // Set only when the extended interface answered; otherwise it stays unset and BaseCGIError
        // takes its code from the HRESULT.
        details.componentCode = code;
    }
    return details;
}

BaseCGIError::BaseCGIError(int32_t id, const std::string& message, const _com_error& com)
    : BaseCGIError(id, message, comErrorDetails(com)) {}

InternalServerError::InternalServerError(const _com_error& com) : BaseCGIError(0, "InternalServerError", com) {}
OstrelStoppedError::OstrelStoppedError(const _com_error& com) : BaseCGIError(1, "OstrelStoppedError", com) {}
AuthenticationError::AuthenticationError(const _com_error& com) : BaseCGIError(3, "AuthenticationError", com) {}

}  // namespace Error
}  // namespace cgictl
