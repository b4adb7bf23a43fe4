#include "platform/com/ErrorInfo.h"

#include "platform/com/ComObject.h"

namespace {

class ErrorInfoObject : public qcom::ComObject<IErrorInfo> {
 public:
  ErrorInfoObject(std::wstring description, std::wstring source, const GUID& id)
      : description_(std::move(description)), source_(std::move(source)), id_(id) {}

  HRESULT GetGUID(GUID* out) override { return out ? (*out = id_, S_OK) : E_POINTER; }
  HRESULT GetSource(BSTR* out) override { return text(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return text(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return text(L"", out); }
  HRESULT GetHelpContext(ULONG* out) override { return out ? (*out = 0, S_OK) : E_POINTER; }

 private:
  static HRESULT text(const std::wstring& value, BSTR* out) {
    if (!out) return E_POINTER;
    *out = qcom::allocBstr(value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  const std::wstring description_;
  const std::wstring source_;
  const GUID id_;
};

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
  return *out ? S_OK : S_FALSE;
}

namespace qcom {

IErrorInfo* createErrorInfo(const std::wstring& description, const std::wstring& source, const GUID& id) {
  return makeObject<ErrorInfoObject>(description, source, id).Detach();
}

}  // namespace qcom
