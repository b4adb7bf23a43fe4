/*
 * Sends stream output straight into a string; with no put area set, single characters arrive
 * through overflow and runs through xsputn.
 */
#include "frame/StringAppendBuffer.h"

StringAppendBuffer::int_type StringAppendBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) target_.push_back(traits_type::to_char_type(c));
    // not_eof turns even an eof argument into a success value.
    return traits_type::not_eof(c);
}

std::streamsize StringAppendBuffer::xsputn(const char* s, std::streamsize n) {
    target_.append(s, static_cast<size_t>(n));
    return n;
}

std::string* appendTarget(std::ostream& out) {
    auto* buffer = dynamic_cast<StringAppendBuffer*>(out.rdbuf());
    return buffer != nullptr ? &buffer->target() : nullptr;
}
