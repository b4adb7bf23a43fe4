/*
 * Text written to the gate collects in m_held, and scanHead looks at it after each write until an
 * empty line ends the head. The held text then leaves in one write and later writes bypass the
 * buffer. Single characters pass through overflow into xsputn, so both ways of writing share one
 * state, and neither m_open nor m_malformed is ever reset.
 */
#include "pipeline/AnswerHeadGate.h"

namespace cgictl {

namespace {

enum class HeadState { Incomplete, Whole, Malformed };

// Scans `text` for head lines from `scanned` on, moving `scanned` past every whole head line found.
HeadState scanHead(const std::string& text, std::size_t& scanned) {
    for (;;) {
        const std::size_t end = text.find('\n', scanned);
        if (end == std::string::npos) return HeadState::Incomplete;
        // The length leaves out the line end: "A:b\r\n" scanned from 0 has end 4 and length 3.
        const std::size_t length = end - scanned - (end > scanned && text[end - 1] == '\r' ? 1 : 0);
        // An empty line ends a head only after at least one header line.
        if (length == 0) return scanned > 0 ? HeadState::Whole : HeadState::Malformed;
        const std::size_t colon = text.find(':', scanned);
        // The search may run past this line, so a colon found in a later one counts as missing.
        if (colon == std::string::npos || colon == scanned || colon >= scanned + length) return HeadState::Malformed;
        scanned = end + 1;
    }
}

}  // namespace

bool hasWholeHead(const std::string& answer) {
    std::size_t scanned = 0;
    return scanHead(answer, scanned) == HeadState::Whole;
}

std::streamsize AnswerHeadGate::xsputn(const char* text, std::streamsize count) {
    if (m_open) {
        m_out.write(text, count);
        return m_out ? count : 0;
    }
    m_held.append(text, static_cast<std::size_t>(count));
    if (m_malformed) return count;
    switch (scanHead(m_held, m_scanned)) {
        case HeadState::Whole:
            m_open = true;
            m_out.write(m_held.data(), static_cast<std::streamsize>(m_held.size()));
            // Swapping with an empty string gives the buffer's memory back, which clear() need not
            // do.
            std::string().swap(m_held);
            return m_out ? count : 0;
        case HeadState::Malformed:
            m_malformed = true;
            break;
        case HeadState::Incomplete:
            break;
    }
    return count;
}

AnswerHeadGate::int_type AnswerHeadGate::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int AnswerHeadGate::sync() {
    if (!m_open) return 0;
    m_out.flush();
    return m_out ? 0 : -1;
}

}  // namespace cgictl
