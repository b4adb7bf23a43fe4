#pragma once

#include <fcgio.h>

#include "fastcgi_transport/AnswerSent.h"

namespace cgictl {

// The kit's answer stream of one connection. Its flush also sends what the corked connection gathered, so a file
// served in chunks reaches the browser chunk by chunk. Used by the handler thread that serves the request.
class ConnectionStreambuf : public fcgi_streambuf, public SentAwareStreambuf {
public:
    ConnectionStreambuf(FCGX_Stream* stream, int fd) : fcgi_streambuf(stream), fd_(fd) {}

    bool waitUntilSent() override;

protected:
    int sync() override;

private:
    int fd_;
};

}  // namespace cgictl
