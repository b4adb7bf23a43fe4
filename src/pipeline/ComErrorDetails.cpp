/*
 * Fills the details from the COM error's accessors here, so the header needs only a forward
 * declaration of _com_error.
 */
#include "pipeline/ComErrorDetails.h"

#include "platform/com/BstrT.h"
#include "platform/com/ComError.h"

namespace cgictl {

Error::ComErrorDetails comErrorDetailsOf(const _com_error& error) {
    Error::ComErrorDetails details;
    details.hresult = error.Error();
    details.errorMessage = error.ErrorMessage();
    details.description = error.Description().wstr();
    return details;
}

}  // namespace cgictl
