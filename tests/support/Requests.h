#pragma once
// Requests and waiting, shared by the sessions and commands tests.

#include "pipeline/CGI.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

namespace quillon_test {

// A request with the given parameters, each with one value.
inline cgictl::CGI makeRequest(std::initializer_list<std::pair<std::string, std::string>> params) {
    cgictl::CGI request;
    for (const auto& param : params) {
        request.addParam(param.first, param.second);
    }
    return request;
}

// Waits (at most 10 s) until `condition` holds; returns whether it did.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quillon_test
