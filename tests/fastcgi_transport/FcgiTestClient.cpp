/*
 * Speaks FastCGI over a blocking loopback connection, plain or TLS, and lets a test shape the
 * bytes it sends and see how the peer ends the connection. The constructor connects, and the other
 * methods work on that one descriptor and, with TLS, its session. Requests are built in memory as
 * records and pass through writeAll; answers come back through readSome, mostly by way of
 * readExact. Socket timeouts bound each blocking read or write, so a silent server shows up as a
 * failed call. Request ids come from one shared counter, and a split request may leave a tail
 * behind for sendHeldBack.
 */
#include "FcgiTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace testing_fcgi {

namespace {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
};

// Splits content into records of at most 65535 bytes, then the empty closing record.
std::string stream(uint8_t type, uint16_t id, const std::string& content) {
    std::string out;
    // Empty content skips the loop and leaves only the closing record. 70000 bytes give records of
    // 65535, 4465 and 0 bytes.
    for (std::size_t pos = 0; pos < content.size(); pos += 65535) {
        out += encodeRecord(type, id, content.substr(pos, 65535));
    }
    return out + encodeRecord(type, id, "");
}

// Lengths below 128 take one byte; longer ones take four, high byte first, with the top bit set as
// the mark of the long form. 300 becomes 80 00 01 2C in hex. The long form has room for 31 bits.
void appendLength(std::string& out, std::size_t n) {
    if (n < 128) {
        out.push_back(static_cast<char>(n));
        return;
    }
    out.push_back(static_cast<char>(0x80 | ((n >> 24) & 0x7f)));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
}

// A length of name-value pairs at `pos`, moving past it; nullopt when it runs past the end.
std::optional<std::size_t> takeLength(const std::string& bytes, std::size_t& pos) {
    if (pos >= bytes.size()) {
        return std::nullopt;
    }
    // The step through uint8_t matters where char is signed: a byte of 0x80 or more would
    // otherwise widen to a huge size_t.
    const auto byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<uint8_t>(bytes[at])); };
    if ((byte(pos) & 0x80) == 0) {
        return byte(pos++);
    }
    if (pos + 4 > bytes.size()) {
        return std::nullopt;
    }
    const std::size_t n = (byte(pos) & 0x7f) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
    pos += 4;
    return n;
}

}  // namespace

// Puts the eight-byte header before the content: version, type, id, content length, padding length
// and a reserved zero, with two-byte numbers high byte first. Content must stay within 65535
// bytes, because the header carries just the low 16 bits of its size.
std::string encodeRecord(uint8_t type, uint16_t id, const std::string& content, uint8_t padding) {
    std::string out;
    out.push_back(1);
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id & 0xff));
    out.push_back(static_cast<char>((content.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(content.size() & 0xff));
    out.push_back(static_cast<char>(padding));
    out.push_back(0);
    return out + content + std::string(padding, '\0');
}

// Both lengths come before both texts, so the name A with the value bc is encoded as 01 02 A b c.
std::string encodeNameValues(const NameValues& pairs) {
    std::string encoded;
    for (const auto& [name, value] : pairs) {
        appendLength(encoded, name.size());
        appendLength(encoded, value.size());
        encoded += name + value;
    }
    return encoded;
}

// The reverse of encodeNameValues. Empty input gives an empty list, while a pair cut short
// anywhere gives nullopt and drops the pairs already decoded.
std::optional<NameValues> decodeNameValues(const std::string& bytes) {
    NameValues pairs;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::optional<std::size_t> nameSize = takeLength(bytes, pos);
        // The name's length must be read first, since takeLength moves pos on to the value's
        // length. A failed name length leaves valueSize empty too, so the one check below covers
        // both.
        const std::optional<std::size_t> valueSize = nameSize ? takeLength(bytes, pos) : std::nullopt;
        // takeLength never leaves pos beyond the end, so the subtraction cannot wrap.
        if (!valueSize || *nameSize + *valueSize > bytes.size() - pos) {
            return std::nullopt;
        }
        pairs.emplace_back(bytes.substr(pos, *nameSize), bytes.substr(pos + *nameSize, *valueSize));
        pos += *nameSize + *valueSize;
    }
    return pairs;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
// Closing the socket gives the port up, so a caller should bind it soon.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

FcgiTestClient::FcgiTestClient(uint16_t port, ClientOptions options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{};
    // The option counts milliseconds, so 1500 becomes 1 second and 500000 microseconds.
    timeout.tv_sec = options.timeout.count() / 1000;
    timeout.tv_usec = (options.timeout.count() % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // This must come before connect, because TCP settles the scale of its receive window during
    // the handshake.
    if (options.receiveBuffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    }
    // The source port stays 0, so the kernel picks one on the requested address.
    if (!options.sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, options.sourceAddress.c_str(), &source.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    if (!options.tls) {
        connected_ = true;
        return;
    }
    // The TCP connection is already open during this wait, so the server sees a peer that has not
    // yet begun its TLS handshake.
    std::this_thread::sleep_for(options.speakAfter);
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (options.maxTlsVersion != 0) {
        // Old protocol versions need the lowest security level on this side to be offered at all.
        SSL_CTX_set_security_level(ctx_, 0);
        // Zero lifts the lower bound to the oldest version the library supports; the next call
        // sets the upper one.
        SSL_CTX_set_min_proto_version(ctx_, 0);
        SSL_CTX_set_max_proto_version(ctx_, options.maxTlsVersion);
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    connected_ = SSL_connect(ssl_) == 1;
}

// SSL_set_fd leaves the descriptor with its caller, so it is closed separately here. No
// SSL_shutdown is called, so a TLS server sees the stream end without a close-notify.
FcgiTestClient::~FcgiTestClient() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Loops because one call may take just part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process. After false, some
// of the bytes may already have gone out.
bool FcgiTestClient::writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = ssl_ != nullptr
                          ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                          : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int FcgiTestClient::readSome(char* buffer, int size) {
    if (ssl_ != nullptr) {
        return SSL_read(ssl_, buffer, size);
    }
    return static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(size), 0));
}

// A size of 0 succeeds without touching the socket, which records with no content or padding rely
// on.
bool FcgiTestClient::readExact(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const int n = readSome(buffer + done, static_cast<int>(size - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FcgiTestClient::peerCertificatePem() const {
    if (ssl_ == nullptr) {
        return {};
    }
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr) {
        return {};
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so the text is copied before BIO_free.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(certificate);
    return pem;
}

int FcgiTestClient::tlsVersion() const { return ssl_ != nullptr ? SSL_version(ssl_) : 0; }

bool FcgiTestClient::sendRaw(const std::string& bytes) { return writeAll(bytes); }

std::optional<Record> FcgiTestClient::readRecord() {
    unsigned char header[8];
    if (!readExact(reinterpret_cast<char*>(header), sizeof header)) {
        return std::nullopt;
    }
    Record record;
    record.type = header[1];
    record.requestId = static_cast<uint16_t>(header[2] << 8 | header[3]);
    // Padding is read along with the content, so the next read starts at a record boundary, and is
    // cut off afterwards. Lengths 5 and 3 read 8 bytes and keep 5.
    record.content.resize(static_cast<std::size_t>(header[4] << 8 | header[5]) + header[6]);
    if (!readExact(record.content.data(), record.content.size())) {
        return std::nullopt;
    }
    record.content.resize(record.content.size() - header[6]);
    return record;
}

// Discards whatever still arrives. A read that times out means the peer is still there; the end of
// the stream or another error counts as closed.
bool FcgiTestClient::peerClosed() {
    char buffer[256];
    for (;;) {
        const int n = readSome(buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
}

FcgiTestClient::PeerEnd FcgiTestClient::peerEnd() {
    char buffer[4096];
    for (;;) {
        // errno and OpenSSL's error queue keep old values, and the checks below would take a
        // leftover for the result of this read.
        errno = 0;
        ERR_clear_error();
        const int n = readSome(buffer, sizeof buffer);
        if (n > 0) {
            continue;
        }
        const int error = ssl_ != nullptr ? SSL_get_error(ssl_, n) : SSL_ERROR_NONE;
        if (error == SSL_ERROR_ZERO_RETURN) {
            return PeerEnd::CloseNotify;
        }
        if (errno == ECONNRESET) {
            return PeerEnd::Reset;
        }
        if (error == SSL_ERROR_WANT_READ || errno == EAGAIN || errno == EWOULDBLOCK) {
            return PeerEnd::Open;
        }
        // What remains is an end without a close-notify, such as recv returning 0 with errno still
        // 0.
        return PeerEnd::EndOfStream;
    }
}

std::ostream& operator<<(std::ostream& out, FcgiTestClient::PeerEnd end) {
    // Indexed by the enumerator's value, so the order here must follow the declaration of PeerEnd.
    static const char* const names[] = {"the close-notify", "the end of the stream alone", "a reset", "no end yet"};
    return out << names[static_cast<int>(end)];
}

Answer FcgiTestClient::request(const std::vector<std::pair<std::string, std::string>>& params, const std::string& body,
                               bool keepConnection) {
    // After a failed send no answer is awaited, which could otherwise last until the timeout.
    return sendRequest(params, body, keepConnection) ? readAnswer() : Answer{};
}

bool FcgiTestClient::sendRequest(const std::vector<std::pair<std::string, std::string>>& params,
                                 const std::string& body, bool keepConnection) {
    return writeAll(requestBytes(++requestId_, params, body, keepConnection));
}

// Builds all the requests, with consecutive ids, before sending the first byte, so the server may
// find several of them in one read.
bool FcgiTestClient::sendRequests(const NameValues& params, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += requestBytes(++requestId_, params);
    }
    return writeAll(bytes);
}

std::string FcgiTestClient::requestBytes(uint16_t id, const NameValues& params, const std::string& body,
                                         bool keepConnection) {
    return head(id, params, keepConnection) + stream(kStdin, id, body);
}

// The last record size repeats until the body is used up: sizes 10 and 3 cut 18 bytes into 10, 3,
// 3 and 2. A body needs at least one size, and sizes must be above 0, since an empty stdin record
// ends the stream.
bool FcgiTestClient::sendSplitRequest(const std::vector<std::pair<std::string, std::string>>& params,
                                      const std::string& body, const Split& split) {
    const uint16_t id = ++requestId_;
    std::string bytes = head(id, params, true);
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t size =
            std::min(split.recordSizes.at(std::min(next++, split.recordSizes.size() - 1)), body.size() - pos);
        bytes += encodeRecord(kStdin, id, body.substr(pos, size), split.padding);
        pos += size;
    }
    bytes += encodeRecord(kStdin, id, "");
    // The tail is taken after the closing record is added, so holding back even one byte leaves
    // the request unfinished until sendHeldBack.
    const std::size_t holdBack = std::min(split.holdBack, bytes.size());
    heldBack_ = bytes.substr(bytes.size() - holdBack);
    bytes.resize(bytes.size() - holdBack);
    // Zero means one piece. Otherwise 1000 bytes with a write size of 400 go out as 400, 400 and
    // 200.
    const std::size_t writeSize = split.writeSize == 0 ? bytes.size() : split.writeSize;
    for (std::size_t pos = 0; pos < bytes.size(); pos += writeSize) {
        if (!writeAll(bytes.substr(pos, writeSize))) {
            return false;
        }
    }
    return true;
}

// The exchange empties the tail before writing, so a second call sends nothing and returns true.
bool FcgiTestClient::sendHeldBack() { return writeAll(std::exchange(heldBack_, {})); }

std::string FcgiTestClient::head(uint16_t id, const std::vector<std::pair<std::string, std::string>>& params,
                                 bool keepConnection) {
    std::string begin(8, '\0');
    begin[1] = 1;  // responder
    begin[2] = keepConnection ? 1 : 0;
    // The parameters form a stream of their own, whose empty closing record tells the server that
    // they are complete.
    return encodeRecord(kBeginRequest, id, begin) + stream(kParams, id, encodeNameValues(params));
}

// Reads until the request's end or until at least stdoutBytes have arrived, checked between whole
// records: asking for 10 with two records of 6 returns 12. A failed read returns what was
// gathered, with ended not set here. Request ids are not compared, so with several requests under
// way the first end record finishes the call.
Answer FcgiTestClient::readAnswer(std::size_t stdoutBytes) {
    Answer answer;
    while (answer.stdoutText.size() < stdoutBytes) {
        unsigned char header[8];
        if (!readExact(reinterpret_cast<char*>(header), sizeof header)) {
            return answer;
        }
        const std::size_t length = (header[4] << 8) | header[5];
        std::string content(length + header[6], '\0');
        if (!readExact(content.data(), content.size())) {
            return answer;
        }
        content.resize(length);
        if (header[1] == kStdout) {
            answer.stdoutText += content;
        } else if (header[1] == kEndRequest && content.size() >= 4) {
            // The status is four bytes, high byte first; the casts keep a byte of 0x80 or more
            // from spreading its sign over the others.
            answer.appStatus = (static_cast<uint8_t>(content[0]) << 24) | (static_cast<uint8_t>(content[1]) << 16) |
                               (static_cast<uint8_t>(content[2]) << 8) | static_cast<uint8_t>(content[3]);
            answer.ended = true;
            return answer;
        }
    }
    return answer;
}

}  // namespace testing_fcgi
