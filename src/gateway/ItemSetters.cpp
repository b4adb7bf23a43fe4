/*
 * Puts typed values into a parameter container, wrapping each one in a VARIANT of a chosen type.
 * The setters differ in that type and in how they convert the value; they all end in put, which
 * turns the name into a wide BSTR and hands the same container back. The container pointer is
 * moved from call to call, so a chain of calls fills one object.
 */
#include "gateway/ItemSetters.h"

#include "frame/TextConversion.h"

namespace {

IOrvoParamsPtr put(IOrvoParamsPtr params, const std::string& name, const _variant_t& value) {
    params->PutItem(_variant_t(_bstr_t(toWide(name))), value);
    return params;
}

}  // namespace

IOrvoParamsPtr PutStringItem(IOrvoParamsPtr params, const std::string& name, const std::wstring& value) {
    _variant_t text;
    // The variant owns the BSTR once it is assigned and frees it on leaving, also when put raises.
    // A null result is stopped here, since VT_BSTR with a null pointer would otherwise read as an
    // empty text.
    text.vt = VT_BSTR;
    text.bstrVal = qcom::allocBstr(value);
    if (!text.bstrVal) _com_issue_error(E_OUTOFMEMORY);
    return put(std::move(params), name, text);
}

IOrvoParamsPtr PutBoolItem(IOrvoParamsPtr params, const std::string& name, bool value) {
    return put(std::move(params), name, _variant_t(value));
}

IOrvoParamsPtr PutIntItem(IOrvoParamsPtr params, const std::string& name, int32_t value) {
    return put(std::move(params), name, _variant_t(value, VT_INT));
}

IOrvoParamsPtr PutLongItem(IOrvoParamsPtr params, const std::string& name, int32_t value) {
    return put(std::move(params), name, _variant_t(value, VT_I4));
}

IOrvoParamsPtr PutObjectItem(IOrvoParamsPtr params, const std::string& name, IDispatch* value) {
    return put(std::move(params), name, _variant_t(value));
}

IOrvoParamsPtr PutEventTypeItem(IOrvoParamsPtr params, const std::string& eventType) {
    return PutStringItem(std::move(params), "TQEVP_ND_EVETN_TYPE", toWide(eventType));
}

IOrvoParamsPtr PutUseSsl(IOrvoParamsPtr params) { return PutBoolItem(std::move(params), "UseSSL", true); }

IOrvoParamsPtr setTaskParamString(IOrvoParamsPtr params, const std::string& name, const std::string& value) {
    return PutStringItem(std::move(params), name, toWide(value));
}

IOrvoParamsPtr setTaskParamBool(IOrvoParamsPtr params, const std::string& name, bool value) {
    return PutBoolItem(std::move(params), name, value);
}

IOrvoParamsPtr setTaskParamLong(IOrvoParamsPtr params, const std::string& name, int32_t value) {
    // Stored as VT_INT despite the name; PutLongItem would tag the same 32-bit value VT_I4.
    return PutIntItem(std::move(params), name, value);
}

IOrvoParamsPtr setTaskParamObject(IOrvoParamsPtr params, const std::string& name, IDispatch* value) {
    return PutObjectItem(std::move(params), name, value);
}
