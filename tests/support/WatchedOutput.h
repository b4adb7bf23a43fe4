#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace quillon_test {

// An output stream buffer standing for a browser's connection: collects what is written, calls `onBody` once
// (on the writing thread) when the first bytes after the head ("\r\n\r\n") arrive, and refuses every write once
// `failAfter` bytes are in (the browser went away).
class WatchedOutput : public std::streambuf {
public:
    std::function<void()> onBody;
    std::size_t failAfter = std::string::npos;
    std::string text;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const bool headDone = text.find("\r\n\r\n") != std::string::npos;
        if (text.size() >= failAfter) return 0;
        text.append(s, static_cast<std::size_t>(n));
        if (headDone && onBody) std::exchange(onBody, nullptr)();
        return n;
    }
    int_type overflow(int_type c) override {
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }
};

}  // namespace quillon_test
