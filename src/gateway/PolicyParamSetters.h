#pragma once
// The items of a new policy's description, each put once into the container, which is returned so that
// the calls chain. A failing put raises the container's COM error; an empty container _com_error(E_POINTER).

#include <string>

#include "orvoaut/api/IOrvoParams.h"

// TQPOL_DN, VT_BSTR.
IOrvoParamsPtr setPolicyParamName(IOrvoParamsPtr params, const std::wstring& name);
// The named item, VT_BSTR of the UTF-8 text (TQPOL_PRODUCT, TQPOL_VERSION).
IOrvoParamsPtr setPolicyParamText(IOrvoParamsPtr params, const std::string& item, const std::string& text);
// TQPOL_GROUP_ID, VT_INT.
IOrvoParamsPtr setPolicyParamGroupId(IOrvoParamsPtr params, int32_t groupId);
// TQPOL_ACTIVE = VT_BOOL false: a new policy is always inactive.
IOrvoParamsPtr setPolicyParamActive(IOrvoParamsPtr params);
