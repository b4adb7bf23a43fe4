#pragma once
// An output stream buffer over a string: what a std::ostream writes lands at the end of the string
// with no buffer in between, so an answer made through a stream is held once, in that string.

#include <ostream>
#include <streambuf>
#include <string>

// Appends everything written through it to `target`, which the caller owns and which must outlive
// it. Writers of large text may reach the string itself (appendTarget) and write straight into it;
// both ways keep the order of writing. Not thread-safe, like the stream that uses it.
class StringAppendBuffer : public std::streambuf {
public:
    explicit StringAppendBuffer(std::string& target) : target_(target) {}
    StringAppendBuffer(const StringAppendBuffer&) = delete;
    StringAppendBuffer& operator=(const StringAppendBuffer&) = delete;

    std::string& target() const { return target_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::string& target_;
};

// The string `out` appends to when its buffer is a StringAppendBuffer; null for any other stream.
std::string* appendTarget(std::ostream& out);
