#pragma once

#include <algorithm>
#include <streambuf>

namespace quillon_test {

// A stream buffer that takes `limit` bytes and then refuses, as a connection that breaks does.
class BreakingBuffer : public std::streambuf {
public:
    explicit BreakingBuffer(size_t limit) : limit_(limit) {}
    size_t taken() const { return taken_; }

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto room = static_cast<std::streamsize>(limit_ - taken_);
        const std::streamsize accepted = std::min(n, room);
        taken_ += size_t(accepted);
        return accepted;
    }
    int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }

private:
    size_t limit_;
    size_t taken_ = 0;
};

}  // namespace quillon_test
