#include "pipeline/AnswerHeadGate.h"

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

std::streamsize AnswerHeadGate::xsputn(const char* text, std::streamsize count) {
    if (m_passing) {
        m_out.write(text, count);
        return m_out ? count : 0;
    }
    m_held.append(text, static_cast<std::size_t>(count));
    if (hasWholeHead(m_held)) {
        m_passing = true;
        m_out.write(m_held.data(), static_cast<std::streamsize>(m_held.size()));
        std::string().swap(m_held);
        if (!m_out) return 0;
    }
    return count;
}

AnswerHeadGate::int_type AnswerHeadGate::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

int AnswerHeadGate::sync() {
    if (!m_passing) return 0;
    m_out.flush();
    return m_out ? 0 : -1;
}

}  // namespace cgictl
