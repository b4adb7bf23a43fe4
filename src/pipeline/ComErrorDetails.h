#pragma once

#include "frame/Error.h"

class _com_error;

namespace cgictl {

// What a request error takes from a caught COM error (HRESULT, message text, description).
Error::ComErrorDetails comErrorDetailsOf(const _com_error& error);

}  // namespace cgictl
