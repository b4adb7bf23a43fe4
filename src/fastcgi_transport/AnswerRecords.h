#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cgictl {

// Appends to `bytes` one record of `type` for request `requestId` (0: a management record) holding `content`, of
// at most FCGI_MAX_LENGTH bytes, unpadded.
void appendRecord(std::string& bytes, std::uint8_t type, std::uint16_t requestId, std::string_view content);

// Appends to `bytes` the FCGI_END_REQUEST record of request `requestId`: application status 0, the request complete.
void appendEndRequest(std::string& bytes, std::uint16_t requestId);

// The records of a whole answer to request `requestId`, as the kit sends one: `stdoutText` in FCGI_STDOUT records,
// the empty one that ends the stream, and FCGI_END_REQUEST with application status 0, the request complete. For an
// answer the transport gives on its own. Pure code.
std::string answerRecords(std::uint16_t requestId, std::string_view stdoutText);

}  // namespace cgictl
