/*
 * Posts a form over a TCP socket and cuts the answer out of a byte buffer that outlives any single
 * read. The exchange is driven by post: it connects when m_fd is negative, writes the whole
 * request, then has readAnswer pull bytes through fill until head and body are complete. Bytes
 * that have arrived but are not yet consumed stay in m_buffer, so each parsing step must erase
 * exactly what it took. Transport failures travel as std::runtime_error, which post catches to
 * decide on a second attempt.
 */
#include "HttpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillon_bench {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// The scan starts at the first CRLF, so the status line is never matched. In "HTTP/1.1 200
// OK\r\nContent-Length: 5" the wanted text is 15 characters long, the value starts at offset 16 of
// its line, and "5" is returned. A header with a blank value gives the same empty string as an
// absent one.
std::string headerValue(const std::string& head, const std::string& name) {
    const std::string wanted = lower(name) + ":";
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", start + 2);
        const std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const std::size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        start = end;
    }
    return std::string();
}

HttpConnection::HttpConnection(std::string host, int port) : m_host(std::move(host)), m_port(port) { connect(); }

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::connect() {
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ||
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The reason is copied before close(), which may overwrite errno. The close itself matters
        // when the constructor is the caller: its destructor does not run after a throw, so the
        // descriptor would leak.
        const std::string reason = std::strerror(errno);
        close();
        throw std::runtime_error("connect to " + m_host + ":" + std::to_string(m_port) + ": " + reason);
    }
    // Bytes left from an earlier connection must not be read as the start of the next answer.
    m_buffer.clear();
}

void HttpConnection::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // The negative value makes a repeated close harmless and tells post to connect again.
        m_fd = -1;
    }
}

void HttpConnection::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool HttpConnection::fill() {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    }
}

HttpAnswer HttpConnection::readAnswer() {
    std::size_t headEnd;
    while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            throw std::runtime_error("connection closed before the answer's head");
        }
    }
    HttpAnswer answer;
    answer.head = m_buffer.substr(0, headEnd);
    m_buffer.erase(0, headEnd + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9; a head of 12 characters or fewer leaves
    // the status at 0.
    if (answer.head.size() > 12) {
        answer.status = std::atoi(answer.head.c_str() + 9);
    }
    const std::string length = headerValue(answer.head, "content-length");
    if (!length.empty()) {
        const std::size_t size = std::stoul(length);
        while (m_buffer.size() < size) {
            if (!fill()) {
                throw std::runtime_error("connection closed inside the body");
            }
        }
        answer.body = m_buffer.substr(0, size);
        m_buffer.erase(0, size);
    } else if (lower(headerValue(answer.head, "transfer-encoding")) == "chunked") {
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = m_buffer.find("\r\n")) == std::string::npos) {
                if (!fill()) {
                    throw std::runtime_error("connection closed inside a chunk size");
                }
            }
            const std::size_t size = std::stoul(m_buffer.substr(0, lineEnd), nullptr, 16);
            // The chunk needs its size line, the CRLF, the data and the closing CRLF. For
            // "5\r\nhello\r\n" lineEnd is 1, so 1 + 2 + 5 + 2 = 10 bytes are awaited and the data
            // is taken from offset 3.
            while (m_buffer.size() < lineEnd + 2 + size + 2) {
                if (!fill()) {
                    throw std::runtime_error("connection closed inside a chunk");
                }
            }
            answer.body.append(m_buffer, lineEnd + 2, size);
            m_buffer.erase(0, lineEnd + 2 + size + 2);
            if (size == 0) {
                break;
            }
        }
    } else {
        // With neither a length nor chunked coding, the body ends only where the peer closes, so
        // this connection cannot be used again.
        while (fill()) {
        }
        answer.body.swap(m_buffer);
        close();
    }
    if (lower(headerValue(answer.head, "connection")) == "close") {
        close();
    }
    return answer;
}

HttpAnswer HttpConnection::post(const std::string& path, const std::string& form, const std::string& cookie,
                                const std::string& extraHead) {
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: " + m_host +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
        "\r\n";
    if (!cookie.empty()) {
        request += "Cookie: " + cookie + "\r\n";
    }
    // The empty line after extraHead ends the head, which is why each extra line must bring its
    // own CRLF.
    request += extraHead + "\r\n" + form;
    for (int attempt = 0;; ++attempt) {
        try {
            if (m_fd < 0) {
                connect();
            }
            sendAll(request);
            return readAnswer();
        } catch (const std::runtime_error&) {
            // A kept connection the front closed meanwhile: one new connection, then give up.
            if (attempt > 0 || !m_buffer.empty()) {
                // Bytes in m_buffer show that an answer had begun to arrive, so the form is not
                // posted a second time.
                throw;
            }
            close();
        }
    }
}

}  // namespace quillon_bench
