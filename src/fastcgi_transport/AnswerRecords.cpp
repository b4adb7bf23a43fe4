/*
 * Builds FastCGI records as plain bytes appended to a string. A whole answer is the text cut into
 * stdout records, then an empty stdout record, then the end record, all framed by appendRecord.
 */
#include "fastcgi_transport/AnswerRecords.h"

#include <fastcgi.h>

namespace cgictl {

void appendRecord(std::string& bytes, std::uint8_t type, std::uint16_t requestId, std::string_view content) {
    const auto length = static_cast<std::uint16_t>(content.size());
    // Numbers go high byte first: a length of 300 is written as 1, 44. The last two bytes are the
    // padding length and a reserved byte.
    const char head[FCGI_HEADER_LEN] = {FCGI_VERSION_1,
                                        static_cast<char>(type),
                                        static_cast<char>(requestId >> 8),
                                        static_cast<char>(requestId),
                                        static_cast<char>(length >> 8),
                                        static_cast<char>(length),
                                        0,
                                        0};
    bytes.append(head, sizeof head).append(content);
}

void appendEndRequest(std::string& bytes, std::uint16_t requestId) {
    const char endBody[8] = {0, 0, 0, 0, FCGI_REQUEST_COMPLETE, 0, 0, 0};  // application status 0
    appendRecord(bytes, FCGI_END_REQUEST, requestId, std::string_view(endBody, sizeof endBody));
}

std::string answerRecords(std::uint16_t requestId, std::string_view stdoutText) {
    std::string bytes;
    // 70000 bytes make records of 65535 and 4465; empty text skips the loop, leaving just the
    // terminator.
    for (std::size_t pos = 0; pos < stdoutText.size(); pos += FCGI_MAX_LENGTH) {
        appendRecord(bytes, FCGI_STDOUT, requestId, stdoutText.substr(pos, FCGI_MAX_LENGTH));
    }
    appendRecord(bytes, FCGI_STDOUT, requestId, {});
    appendEndRequest(bytes, requestId);
    return bytes;
}

}  // namespace cgictl
