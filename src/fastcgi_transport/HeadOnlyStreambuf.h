#pragma once
// The answer to a HEAD: the head a GET would get, and nothing after it.

#include "fastcgi_transport/AnswerSent.h"

#include <ostream>
#include <streambuf>

namespace cgictl {

// An output buffer in front of `out` that passes what is written up to the head's end (its first empty line:
// "\n\n" or "\n\r\n", or at once) and drops everything after it, while telling the writer that all was written: the
// web server takes an answer to a HEAD to end with its head, and would break on a body behind it. A failure of
// `out` is the writer's. Its waitUntilSent waits as `out`'s does. Not thread-safe; `out` must outlive it.
class HeadOnlyStreambuf : public std::streambuf, public SentAwareStreambuf {
public:
    explicit HeadOnlyStreambuf(std::ostream& out) : m_out(out) {}

    bool waitUntilSent() override;

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    std::ostream& m_out;
    bool m_lineStart = true;       // the last byte passed ended a line (or none was passed)
    bool m_returnAtStart = false;  // and a carriage return followed it
    bool m_headEnded = false;
};

}  // namespace cgictl
