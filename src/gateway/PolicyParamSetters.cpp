/*
 * Puts a new policy's items into a container through the typed Put helpers; each setter takes the
 * pointer by value, moves it on and returns the helper's result, so one call can feed the next.
 */
#include "gateway/PolicyParamSetters.h"

#include "frame/TextConversion.h"
#include "gateway/ItemSetters.h"

IOrvoParamsPtr setPolicyParamName(IOrvoParamsPtr params, const std::wstring& name) {
    return PutStringItem(std::move(params), "TQPOL_DN", name);
}

IOrvoParamsPtr setPolicyParamText(IOrvoParamsPtr params, const std::string& item, const std::string& text) {
    return PutStringItem(std::move(params), item, toWide(text));
}

IOrvoParamsPtr setPolicyParamGroupId(IOrvoParamsPtr params, int32_t groupId) {
    return PutIntItem(std::move(params), "TQPOL_GROUP_ID", groupId);
}

IOrvoParamsPtr setPolicyParamActive(IOrvoParamsPtr params) {
    return PutBoolItem(std::move(params), "TQPOL_ACTIVE", false);
}
