#pragma once
// A minimal HTTP/1.1 client over one kept TCP connection on loopback, as a browser tab uses it:
// one request at a time, answers read by Content-Length or chunked coding. Not thread-safe; one
// per session thread.

#include <string>

namespace quillon_bench {

struct HttpAnswer {
    int status = 0;
    std::string head;  // status line and header lines, lower-cased names kept as sent
    std::string body;
};

class HttpConnection {
public:
    HttpConnection(std::string host, int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // POSTs a form to `path` with the cookie line "Cookie: <cookie>" when `cookie` is not empty and
    // `extraHead` (whole header lines, each ending in CRLF). Reconnects once when the peer had closed
    // the kept connection. Raises std::runtime_error.
    HttpAnswer post(const std::string& path, const std::string& form, const std::string& cookie,
                    const std::string& extraHead = std::string());

private:
    void connect();
    void close();
    void sendAll(const std::string& bytes);
    // Reads more bytes into m_buffer; false at the peer's end of stream.
    bool fill();
    HttpAnswer readAnswer();

    std::string m_host;
    int m_port;
    int m_fd = -1;
    std::string m_buffer;
};

// The value of the first header `name` (case-insensitive), empty when absent.
std::string headerValue(const std::string& head, const std::string& name);

}  // namespace quillon_bench
