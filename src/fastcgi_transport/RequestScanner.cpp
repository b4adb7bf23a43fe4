#include "fastcgi_transport/RequestScanner.h"

namespace cgictl {

namespace {

constexpr std::size_t kHeadSize = 8;
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kBeginRequest = 1;
constexpr std::uint8_t kParams = 4;
constexpr std::uint8_t kStdin = 5;
constexpr std::uint16_t kManagementId = 0;

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::uint16_t wordAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(byteAt(bytes, at) << 8 | byteAt(bytes, at + 1));
}

}  // namespace

RequestScanner::Verdict RequestScanner::scan(std::string_view bytes) {
    while (verdict_ == Verdict::Incomplete) {
        if (position_ + kHeadSize > limit_) {
            verdict_ = Verdict::TooLarge;
            end_ = limit_;
            break;
        }
        if (bytes.size() < position_ + kHeadSize) {
            break;
        }
        if (byteAt(bytes, position_) != kVersion) {
            verdict_ = Verdict::Malformed;
            end_ = bytes.size();
            break;
        }
        const std::uint16_t contentLength = wordAt(bytes, position_ + 4);
        const std::size_t recordEnd = position_ + kHeadSize + contentLength + byteAt(bytes, position_ + 6);
        if (recordEnd > limit_) {
            verdict_ = Verdict::TooLarge;
            end_ = limit_;
            break;
        }
        if (bytes.size() < recordEnd) {
            break;
        }
        verdict_ = take(byteAt(bytes, position_ + 1), wordAt(bytes, position_ + 2), contentLength);
        end_ = verdict_ == Verdict::Malformed ? bytes.size() : recordEnd;
        position_ = recordEnd;
    }
    return verdict_;
}

// One whole record, as the kit will take it.
RequestScanner::Verdict RequestScanner::take(std::uint8_t type, std::uint16_t requestId, std::uint16_t contentLength) {
    if (type == kBeginRequest) {
        if (phase_ == Phase::BeforeBegin) {
            phase_ = Phase::Params;
            requestId_ = requestId;
        }
        // A second request on the connection is refused by the kit itself.
        return Verdict::Incomplete;
    }
    if (requestId == kManagementId || phase_ == Phase::BeforeBegin || requestId != requestId_) {
        return Verdict::Incomplete;
    }
    const std::uint8_t expected = phase_ == Phase::Params ? kParams : kStdin;
    if (type != expected) {
        return Verdict::Malformed;
    }
    if (contentLength > 0) {
        return Verdict::Incomplete;
    }
    if (phase_ == Phase::Params) {
        phase_ = Phase::Stdin;
        return Verdict::Incomplete;
    }
    return Verdict::Whole;
}

void RequestScanner::reset() {
    position_ = 0;
    phase_ = Phase::BeforeBegin;
    requestId_ = 0;
    verdict_ = Verdict::Incomplete;
    end_ = 0;
}

}  // namespace cgictl
