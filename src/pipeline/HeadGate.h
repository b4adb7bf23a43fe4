#pragma once
// The answer-head net of a request's output: nothing reaches the web server before a whole head.

#include "fastcgi_transport/AnswerSent.h"

#include <ostream>
#include <streambuf>
#include <string>

namespace cgictl {

// Whether `answer` opens with a head the web server can read: "Name: value" lines (CRLF or LF ended) up to an
// empty line.
bool hasWholeHead(const std::string& answer);

// An output buffer in front of `out` that holds what is written until it holds a whole head (hasWholeHead), then
// writes it to `out` and passes everything after it straight through, so that a large file is never held whole.
// A head that ends malformed is held, with all that follows, and never passed. Once passing, a failure of `out`
// is the writer's failure. Its waitUntilSent waits as `out`'s does once passing (true before: nothing was sent). Not
// thread-safe; `out` must outlive it.
class HeadGateBuffer : public std::streambuf, public SentAwareStreambuf {
public:
    explicit HeadGateBuffer(std::ostream& out) : m_out(out) {}

    // Whether the head has gone out (and with it everything written so far).
    bool passing() const { return m_passing; }
    // What is held; empty once passing.
    const std::string& held() const { return m_held; }

    bool waitUntilSent() override;

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    std::ostream& m_out;
    std::string m_held;
    std::size_t m_searchedTo = 0;  // the held text before this holds no end of the head
    bool m_headEnded = false;
    bool m_passing = false;
};

}  // namespace cgictl
