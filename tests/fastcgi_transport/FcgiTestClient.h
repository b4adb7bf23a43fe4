#pragma once
// A small FastCGI client for the front end's tests: one TCP connection to the loopback
// listener, optionally wrapped in TLS, speaking the responder role record by record.
// Every socket wait is bounded (receive timeout), so a broken server fails a test
// instead of hanging it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace testing_fcgi {

struct ClientOptions {
    bool tls = true;
    int maxTlsVersion = 0;                     // 0: any; e.g. TLS1_1_VERSION
    std::string sourceAddress;                 // bind the client side first when set
    std::chrono::milliseconds timeout{10000};  // per receive
    int receiveBuffer = 0;                     // SO_RCVBUF when set: what the client side holds unread
    std::chrono::milliseconds speakAfter{0};   // between the connect and the TLS handshake's first byte
};

using NameValues = std::vector<std::pair<std::string, std::string>>;

// One record as it came, its padding dropped.
struct Record {
    uint8_t type = 0;
    uint16_t requestId = 0;
    std::string content;
};

// A record of `type` for request `id`. The length field keeps the low 16 bits of a longer content, as a faulty
// sender's would.
std::string encodeRecord(uint8_t type, uint16_t id, const std::string& content, uint8_t padding = 0);
// Name-value pairs as PARAMS and the management records carry them (a length above 127 in four bytes).
std::string encodeNameValues(const NameValues& pairs);
// The pairs of `bytes`; nullopt when a length runs past the end.
std::optional<NameValues> decodeNameValues(const std::string& bytes);

struct Answer {
    std::string stdoutText;
    bool ended = false;  // END_REQUEST seen
    uint32_t appStatus = 0;
};

class FcgiTestClient {
public:
    FcgiTestClient(uint16_t port, ClientOptions options = {});
    ~FcgiTestClient();
    FcgiTestClient(const FcgiTestClient&) = delete;
    FcgiTestClient& operator=(const FcgiTestClient&) = delete;

    // False when the TCP connection or the TLS handshake failed.
    bool connected() const { return connected_; }

    // Sends one request (BEGIN_REQUEST, PARAMS, STDIN) and reads to END_REQUEST or the
    // end of the connection.
    Answer request(const std::vector<std::pair<std::string, std::string>>& params, const std::string& body = {},
                   bool keepConnection = true);

    // The two halves of request: sending one, and reading its records to END_REQUEST, the end of the
    // connection, or (ended still false) once at least `stdoutBytes` of the answer have come.
    bool sendRequest(const std::vector<std::pair<std::string, std::string>>& params, const std::string& body = {},
                     bool keepConnection = true);
    Answer readAnswer(std::size_t stdoutBytes = std::string::npos);

    // How sendSplitRequest cuts a request (kept connection): the body's STDIN records take their content sizes
    // from recordSizes in turn (the last one repeats; a size above 65535 gets a length field that keeps only its
    // low 16 bits), each followed by `padding` bytes; the whole request leaves in writes of writeSize bytes,
    // each a TLS record of its own (0: one write).
    struct Split {
        std::vector<std::size_t> recordSizes;
        uint8_t padding = 0;
        std::size_t writeSize = 0;
        std::size_t holdBack = 0;  // the request's last bytes that stay unsent until sendHeldBack
    };
    bool sendSplitRequest(const std::vector<std::pair<std::string, std::string>>& params, const std::string& body,
                          const Split& split);
    bool sendHeldBack();

    // Sends `count` copies of one request in one write without reading anything: a web server's pipelined
    // requests on a kept connection.
    bool sendRequests(const NameValues& params, int count);

    // A whole request (BEGIN_REQUEST, PARAMS, STDIN) of id `id`, as sendRequest sends it.
    static std::string requestBytes(uint16_t id, const NameValues& params, const std::string& body = {},
                                    bool keepConnection = true);

    // Sends raw bytes (plain or through TLS) and tells whether the peer closed the
    // connection within the timeout.
    bool sendRaw(const std::string& bytes);
    bool peerClosed();
    // How the peer ended the connection, read to its end (what came before is dropped) within the timeout: with the
    // TLS close-notify, with the end of the stream alone, with a reset, or not yet (Open).
    enum class PeerEnd { CloseNotify, EndOfStream, Reset, Open };
    PeerEnd peerEnd();
    // The next record whole; nullopt when the connection ended or the receive timed out first.
    std::optional<Record> readRecord();

    // The server's certificate (PEM) and the negotiated protocol version (e.g. TLS1_3_VERSION).
    std::string peerCertificatePem() const;
    int tlsVersion() const;

private:
    // BEGIN_REQUEST and the PARAMS stream of request `id`.
    static std::string head(uint16_t id, const std::vector<std::pair<std::string, std::string>>& params,
                            bool keepConnection);
    bool writeAll(const std::string& bytes);
    int readSome(char* buffer, int size);
    bool readExact(char* buffer, std::size_t size);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    uint16_t requestId_ = 0;
    std::string heldBack_;
};

// The end's name, for the tests' messages.
std::ostream& operator<<(std::ostream& out, FcgiTestClient::PeerEnd end);

// A port on 127.0.0.1 that was free a moment ago.
uint16_t freeLoopbackPort();

}  // namespace testing_fcgi
