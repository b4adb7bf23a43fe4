#include "fastcgi_transport/FcgiRequestSource.h"

#include <algorithm>
#include <climits>
#include <string>

#include <boost/throw_exception.hpp>

#include "frame/Error.h"
#include "trace/Log.h"

namespace cgictl {

std::optional<std::string> FcgiRequestSource::variable(const std::string& name) const {
    const char* value = FCGX_GetParam(name.c_str(), request_.envp);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::size_t FcgiRequestSource::readBody(char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size - total, INT_MAX));
        const int n = FCGX_GetStr(buffer + total, chunk, request_.in);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    // What the parsers would see is only the part before the break: an action could run on a value cut short.
    // Mostly a client that left mid-upload, so a warning, not an error of this service.
    if (const int error = FCGX_GetError(request_.in); error != 0) {
        QLOG_TEXT(cctrace::Level::Warning)
            << "CONTENT_LENGTH is " << variable("CONTENT_LENGTH").value_or(std::to_string(size)) << " bytes, but read "
            << total << " bytes";
        const std::string message = "The request body broke off after " + std::to_string(total) +
                                    " bytes (FastCGI input error " + std::to_string(error) + ")";
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(message));
    }
    return total;
}

}  // namespace cgictl
