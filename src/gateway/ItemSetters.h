#pragma once
// Item setters with which the gateway fills parameter containers. Each adds or replaces one item
// (IOrvoParams::PutItem, the name as a BSTR) and returns the container, so that calls chain. A failing
// put raises the container's COM error; an empty container raises _com_error(E_POINTER).

#include <string>

#include "orvoaut/api/IOrvoParams.h"

IOrvoParamsPtr PutStringItem(IOrvoParamsPtr params, const std::string& name, const std::wstring& value);  // VT_BSTR
IOrvoParamsPtr PutBoolItem(IOrvoParamsPtr params, const std::string& name, bool value);                   // VT_BOOL
IOrvoParamsPtr PutIntItem(IOrvoParamsPtr params, const std::string& name, int32_t value);                 // VT_INT
IOrvoParamsPtr PutLongItem(IOrvoParamsPtr params, const std::string& name, int32_t value);                // VT_I4
// VT_DISPATCH holding the object (which gains a reference); a null object is stored as a null dispatch.
IOrvoParamsPtr PutObjectItem(IOrvoParamsPtr params, const std::string& name, IDispatch* value);
// VT_BSTR under the fixed name "TQEVP_ND_EVETN_TYPE".
IOrvoParamsPtr PutEventTypeItem(IOrvoParamsPtr params, const std::string& eventType);
// "UseSSL" = VT_BOOL true.
IOrvoParamsPtr PutUseSsl(IOrvoParamsPtr params);

// The task parameter chain of the console's own tasks, over the setters above: narrow texts become
// BSTRs through UTF-8; integers are VT_INT.
IOrvoParamsPtr setTaskParamString(IOrvoParamsPtr params, const std::string& name, const std::string& value);
IOrvoParamsPtr setTaskParamBool(IOrvoParamsPtr params, const std::string& name, bool value);
IOrvoParamsPtr setTaskParamLong(IOrvoParamsPtr params, const std::string& name, int32_t value);
IOrvoParamsPtr setTaskParamObject(IOrvoParamsPtr params, const std::string& name, IDispatch* value);
