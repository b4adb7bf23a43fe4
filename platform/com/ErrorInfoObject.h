#pragma once
// ErrorInfoObject<More...>: the IErrorInfo of an error-information object, for the platform's own and
// for a component whose error objects answer more interfaces (the derived class implements those).
// Its texts never change, so it may be read from any thread.

#include <string>
#include <utility>

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

namespace qcom {

template <class... More>
class ErrorInfoObject : public ComObject<IErrorInfo, More...> {
public:
    ErrorInfoObject(std::wstring description, std::wstring source, const GUID& id)
        : description_(std::move(description)), source_(std::move(source)), id_(id) {}

    HRESULT GetGUID(GUID* out) override { return out ? (*out = id_, S_OK) : E_POINTER; }
    HRESULT GetSource(BSTR* out) override { return text(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return text(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return text(L"", out); }
    HRESULT GetHelpContext(ULONG* out) override { return out ? (*out = 0, S_OK) : E_POINTER; }

protected:
    // A new BSTR copy of `value` in *out (the caller frees it).
    static HRESULT text(const std::wstring& value, BSTR* out) {
        if (!out) return E_POINTER;
        *out = allocBstr(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    const std::wstring description_;
    const std::wstring source_;
    const GUID id_;
};

}  // namespace qcom
