#include "fastcgi_transport/FcgiRequestSource.h"

#include <algorithm>
#include <climits>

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
    return total;
}

}  // namespace cgictl
