#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace cgictl {

// Whether `answer` opens with a head the web server can read: "Name: value" lines (CRLF or LF ended) up to an
// empty line.
bool hasWholeHead(const std::string& answer);

// The stream buffer a command writes its streamed answer into: what is written is held until it opens with a
// whole head, then that and everything after it goes straight on to `out` (flushes included), so that a file
// answer never waits in memory whole. An answer that never shows a whole head stays held. Not thread-safe.
class AnswerHeadGate : public std::streambuf {
public:
    explicit AnswerHeadGate(std::ostream& out) : m_out(out) {}
    AnswerHeadGate(const AnswerHeadGate&) = delete;
    AnswerHeadGate& operator=(const AnswerHeadGate&) = delete;

    // Whether the head has gone on to `out`; from then on nothing can be put ahead of the answer.
    bool passing() const { return m_passing; }
    // What is held while not passing.
    const std::string& held() const { return m_held; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::ostream& m_out;
    std::string m_held;
    bool m_passing = false;
};

}  // namespace cgictl
