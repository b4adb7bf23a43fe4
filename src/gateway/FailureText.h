#pragma once
// The reason of a component failure for the trace: its description, or the HRESULT's message when the
// error carries none.

#include <string>

#include "frame/TextConversion.h"
#include "platform/com/BstrT.h"
#include "platform/com/ComError.h"

inline std::string failureText(const _com_error& e) {
    const _bstr_t description = e.Description();
    return description.length() ? description.str() : toUtf8(e.ErrorMessage());
}
