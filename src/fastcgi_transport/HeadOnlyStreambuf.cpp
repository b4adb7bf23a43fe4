/*
 * Follows line ends byte by byte, keeping its state between calls, so an empty line split over
 * several writes still ends the head.
 */
#include "fastcgi_transport/HeadOnlyStreambuf.h"

namespace cgictl {

std::streamsize HeadOnlyStreambuf::xsputn(const char* bytes, std::streamsize count) {
    std::streamsize head = 0;
    while (!m_headEnded && head < count) {
        const char byte = bytes[head++];
        if (byte == '\n') {
            m_headEnded = m_lineStart;
            m_lineStart = true;
            m_returnAtStart = false;
        } else if (byte == '\r' && m_lineStart && !m_returnAtStart) {
            // Only one carriage return may stand on an empty line: after a second one the line
            // counts as having text.
            m_returnAtStart = true;
        } else {
            m_lineStart = false;
            m_returnAtStart = false;
        }
    }
    // For "A\n\nbody" in one call, 3 bytes go out and 7 are reported as written.
    if (head > 0 && !m_out.write(bytes, head)) return 0;
    return count;
}

HeadOnlyStreambuf::int_type HeadOnlyStreambuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

int HeadOnlyStreambuf::sync() { return m_out.flush() ? 0 : -1; }

bool HeadOnlyStreambuf::waitUntilSent() { return cgictl::waitUntilSent(m_out); }

}  // namespace cgictl
