#pragma once

#include <fcgiapp.h>

#include "fastcgi_transport/RequestSource.h"

namespace cgictl {

// An accepted FastCGI request of the kit seen as a request source: its parameters are
// the request variables, its stdin stream is the body. Borrows the request; used by the
// handler thread that accepted it, until the request is finished.
class FcgiRequestSource : public IRequestSource {
public:
    explicit FcgiRequestSource(FCGX_Request& request) : request_(request) {}
    FcgiRequestSource(const FcgiRequestSource&) = delete;
    FcgiRequestSource& operator=(const FcgiRequestSource&) = delete;

    std::optional<std::string> variable(const std::string& name) const override;
    std::size_t readBody(char* buffer, std::size_t size) override;

private:
    FCGX_Request& request_;
};

}  // namespace cgictl
