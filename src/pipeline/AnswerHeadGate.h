#pragma once
// The answer-head net for what commands write straight to the output: nothing reaches the web server
// before a whole head, and a file that follows its head is passed on as it comes, never held whole.

#include <ostream>
#include <streambuf>
#include <string>

namespace cgictl {

// Whether `answer` opens with a head the web server can read: "Name: value" lines (CRLF or LF ended) up
// to an empty line.
bool hasWholeHead(const std::string& answer);

// A stream buffer in front of `out`: holds what is written until it opens with a whole head, then sends
// that and passes everything after it straight to `out` (a failing `out` fails the writer's stream).
// Once the held text can no longer become a head it is only held. Not thread-safe.
class AnswerHeadGate : public std::streambuf {
public:
    explicit AnswerHeadGate(std::ostream& out) : m_out(out) {}

    // Whether the head went out: everything written since went to `out`.
    bool passedOn() const { return m_open; }
    // What is held (nothing once passed on), moved out.
    std::string takeHeld() { return std::move(m_held); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::ostream& m_out;
    std::string m_held;
    std::size_t m_scanned = 0;  // start of the first line not yet found to be a head line
    bool m_open = false;
    bool m_malformed = false;
};

}  // namespace cgictl
