#pragma once
// Requests and waiting, shared by the sessions and commands tests.

#include "pipeline/CGI.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "tests/support/Eventually.h"

namespace quillon_test {

// A request with the given parameters, each with one value.
inline cgictl::CGI makeRequest(std::initializer_list<std::pair<std::string, std::string>> params) {
    cgictl::CGI request;
    for (const auto& param : params) {
        request.addParam(param.first, param.second);
    }
    return request;
}

}  // namespace quillon_test
