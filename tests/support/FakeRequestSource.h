#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "fastcgi_transport/RequestSource.h"

namespace quillon_test {

// A request without a socket: variables by name and the bytes that "arrive" as body.
class FakeRequestSource : public cgictl::IRequestSource {
public:
    FakeRequestSource& set(const std::string& name, const std::string& value) {
        variables_[name] = value;
        return *this;
    }
    // The bytes the client sends; CONTENT_LENGTH is set separately, so a short body can be made.
    FakeRequestSource& arriving(const std::string& bytes) {
        arriving_ = bytes;
        return *this;
    }
    // Looking `name` up raises std::runtime_error("lookup failed").
    FakeRequestSource& failOn(const std::string& name) {
        failing_ = name;
        return *this;
    }

    std::optional<std::string> variable(const std::string& name) const override {
        if (name == failing_) throw std::runtime_error("lookup failed");
        const auto found = variables_.find(name);
        if (found == variables_.end()) return std::nullopt;
        return found->second;
    }

    std::size_t readBody(char* buffer, std::size_t size) override {
        ++reads_;
        const std::size_t count = std::min(size, arriving_.size() - consumed_);
        std::memcpy(buffer, arriving_.data() + consumed_, count);
        consumed_ += count;
        return count;
    }

    int reads() const { return reads_; }

private:
    std::map<std::string, std::string> variables_;
    std::string arriving_;
    std::string failing_;
    std::size_t consumed_ = 0;
    int reads_ = 0;
};

// A URL-encoded POST of `body` with a matching CONTENT_LENGTH.
inline FakeRequestSource postOf(const std::string& body) {
    FakeRequestSource request;
    request.set("CONTENT_LENGTH", std::to_string(body.size())).arriving(body);
    return request;
}

}  // namespace quillon_test
