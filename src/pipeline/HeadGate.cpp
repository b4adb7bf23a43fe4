/*
 * Holds an answer back until its head is complete, then lets the bytes through. Block and
 * single-character writes both end in xsputn, which collects text up to the first empty line and
 * has hasWholeHead judge it once. Flushing and waiting reach the output stream only after a good
 * verdict.
 */
#include "pipeline/HeadGate.h"

namespace cgictl {

bool hasWholeHead(const std::string& answer) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = answer.find('\n', start);
        if (end == std::string::npos) return false;
        const std::size_t length = end - start - (end > start && answer[end - 1] == '\r' ? 1 : 0);
        if (length == 0) return start > 0;
        const std::size_t colon = answer.find(':', start);
        if (colon == std::string::npos || colon == start || colon >= start + length) return false;
        start = end + 1;
    }
}

std::streamsize HeadGateBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (m_passing) return m_out.write(bytes, count) ? count : 0;
    m_held.append(bytes, static_cast<std::size_t>(count));
    // The verdict on a malformed head is final: later bytes are only added to the held text, and
    // the writer still sees success.
    if (m_headEnded) return count;
    // The head ends at the first empty line: "\n\n" or "\n\r\n" (or at once, which is malformed).
    const std::size_t from = m_searchedTo > 2 ? m_searchedTo - 2 : 0;
    const bool ended = m_held.compare(0, 1, "\n") == 0 || m_held.compare(0, 2, "\r\n") == 0 ||
                       m_held.find("\n\n", from) != std::string::npos ||
                       m_held.find("\n\r\n", from) != std::string::npos;
    // The next search steps back two bytes from here, so an end split between writes is found:
    // after "A: b\n\r" (6 bytes) a lone "\n" is searched for from 4, where "\n\r\n" starts.
    m_searchedTo = m_held.size();
    if (!ended) return count;
    m_headEnded = true;
    if (!hasWholeHead(m_held)) return count;
    m_passing = true;
    m_out.write(m_held.data(), static_cast<std::streamsize>(m_held.size()));
    m_held.clear();
    m_held.shrink_to_fit();
    return m_out ? count : 0;
}

HeadGateBuffer::int_type HeadGateBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

int HeadGateBuffer::sync() {
    if (!m_passing) return 0;
    return m_out.flush() ? 0 : -1;
}

bool HeadGateBuffer::waitUntilSent() { return !m_passing || cgictl::waitUntilSent(m_out); }

}  // namespace cgictl
