#include "fastcgi_transport/RequestScanner.h"

#include <algorithm>
#include <limits>

#include "fastcgi_transport/NameValuePairs.h"

namespace cgictl {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kBeginRequest = 1;
constexpr std::uint8_t kAbortRequest = 2;
constexpr std::uint8_t kParams = 4;
constexpr std::uint8_t kStdin = 5;
constexpr std::uint16_t kManagementId = 0;
constexpr std::size_t kKeptParams = 4096;
constexpr std::uint8_t kKeepConnectionFlag = 1;

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::uint16_t wordAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(byteAt(bytes, at) << 8 | byteAt(bytes, at + 1));
}

// A CONTENT_LENGTH of decimal digits alone (what the request record reads as a length) above `limit`; any other
// text is left to the request record, with the body awaited as usual.
bool decimalAbove(std::string_view text, std::size_t limit) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 18) {
        return true;
    }
    std::size_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value > limit;
}

}  // namespace

RequestScanner::Verdict RequestScanner::scan(std::string_view bytes) {
    while (verdict_ == Verdict::Incomplete) {
        if (leftoversOf_ != 0) {
            if (!takeLeftover(bytes)) {
                break;
            }
            continue;
        }
        // What the management records taken out brought counts too: a peer that keeps sending them, however
        // promptly it reads their answers, comes to the end of its request like any other.
        const std::size_t limit = limit_ - removed_;
        if (position_ + kHeadSize > limit) {
            verdict_ = Verdict::TooLarge;
            end_ = std::min(limit, bytes.size());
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
        if (recordEnd > limit) {
            verdict_ = Verdict::TooLarge;
            // A management record is never the kit's to read, not even its head.
            end_ = wordAt(bytes, position_ + 2) == kManagementId ? position_ : std::min(limit, bytes.size());
            break;
        }
        if (bytes.size() < recordEnd) {
            break;
        }
        verdict_ = take(bytes, byteAt(bytes, position_ + 1), wordAt(bytes, position_ + 2), contentLength);
        end_ = verdict_ == Verdict::Malformed ? bytes.size() : recordEnd;
        if (verdict_ != Verdict::Management) {
            position_ = recordEnd;
        }
    }
    return verdict_;
}

// One whole record, as the kit will take it.
RequestScanner::Verdict RequestScanner::take(std::string_view bytes, std::uint8_t type, std::uint16_t requestId,
                                             std::uint16_t contentLength) {
    if (requestId == kManagementId) {
        recordBegin_ = position_;
        recordType_ = type;
        recordContentLength_ = contentLength;
        return Verdict::Management;
    }
    if (type == kBeginRequest) {
        if (phase_ == Phase::BeforeBegin) {
            phase_ = Phase::Params;
            requestId_ = requestId;
            // The flags follow the role's two bytes.
            keepConnection_ =
                contentLength >= 3 && (byteAt(bytes, position_ + kHeadSize + 2) & kKeepConnectionFlag) != 0;
        }
        // A second request on the connection is refused by the kit itself.
        return Verdict::Incomplete;
    }
    if (phase_ == Phase::BeforeBegin || requestId != requestId_) {
        return Verdict::Incomplete;
    }
    // A peer whose client left mid-body gives the request up: the kit would fail on the record, and the connection
    // with it, though the peer may already hold it for its next request.
    if (type == kAbortRequest && phase_ == Phase::Stdin) {
        return Verdict::Aborted;
    }
    const std::uint8_t expected = phase_ == Phase::Params ? kParams : kStdin;
    if (type != expected) {
        return Verdict::Malformed;
    }
    if (contentLength > 0) {
        if (phase_ == Phase::Params) {
            params_.append(bytes.substr(position_ + kHeadSize, contentLength));
        }
        return Verdict::Incomplete;
    }
    if (phase_ == Phase::Params) {
        phase_ = Phase::Stdin;
        return announcesBodyOverLimit() ? Verdict::HeadOnly : Verdict::Incomplete;
    }
    return Verdict::Whole;
}

bool RequestScanner::announcesBodyOverLimit() const {
    bool over = false;
    readNameValuePairs(params_, [&](std::string_view name, std::string_view value) {
        if (name != "CONTENT_LENGTH") {
            return true;
        }
        over = decimalAbove(value, bodyLimit_);
        return false;
    });
    return over;
}

// One record of a refused request's rest, at position_: each is taken out as it comes, so that the next request's
// first byte stays the scan's first. False when more bytes are needed.
bool RequestScanner::takeLeftover(std::string_view bytes) {
    if (bytes.size() < position_ + kHeadSize) {
        return false;
    }
    const std::uint8_t type = byteAt(bytes, position_ + 1);
    const std::uint16_t requestId = wordAt(bytes, position_ + 2);
    const bool rest = requestId == leftoversOf_ && (type == kStdin || type == kParams || type == kAbortRequest);
    if (byteAt(bytes, position_) != kVersion || (!rest && requestId != kManagementId)) {
        // The next request's first record (its FCGI_BEGIN_REQUEST), or one the kit meets as such.
        leftoversOf_ = 0;
        return true;
    }
    const std::uint16_t contentLength = wordAt(bytes, position_ + 4);
    const std::size_t size = kHeadSize + contentLength + byteAt(bytes, position_ + 6);
    if (size > leftoverRoom_) {
        verdict_ = Verdict::LeftoversTooLarge;
        end_ = position_;
        return true;
    }
    if (bytes.size() < position_ + size) {
        return false;
    }
    recordBegin_ = position_;
    recordType_ = type;
    recordContentLength_ = contentLength;
    end_ = position_ + size;
    leftoversEnd_ = rest && (type == kAbortRequest || (type == kStdin && contentLength == 0));
    verdict_ = rest ? Verdict::Leftover : Verdict::Management;
    return true;
}

void RequestScanner::managementRemoved() {
    const std::size_t size = end_ - recordBegin_;
    if (leftoversOf_ != 0) {
        leftoverRoom_ -= size;
    } else {
        removed_ += size;
    }
    verdict_ = Verdict::Incomplete;
}

void RequestScanner::leftoverRemoved() {
    leftoverRoom_ -= end_ - recordBegin_;
    if (leftoversEnd_) {
        leftoversOf_ = 0;
    }
    verdict_ = Verdict::Incomplete;
}

void RequestScanner::resetAfterRefusal() {
    const bool refused = verdict_ == Verdict::HeadOnly;
    const std::uint16_t refusedId = requestId_;
    const std::size_t brought = end_ + removed_;
    reset();
    if (refused) {
        leftoversOf_ = refusedId;
        leftoverRoom_ = limit_ > brought ? limit_ - brought : 0;
    }
}

void RequestScanner::leftoversPastLimit() {
    leftoverRoom_ = std::numeric_limits<std::size_t>::max();
    pastLimit_ = true;
    verdict_ = Verdict::Incomplete;
}

void RequestScanner::reset() {
    position_ = 0;
    removed_ = 0;
    phase_ = Phase::BeforeBegin;
    requestId_ = 0;
    keepConnection_ = false;
    leftoversOf_ = 0;
    leftoverRoom_ = 0;
    leftoversEnd_ = false;
    pastLimit_ = false;
    verdict_ = Verdict::Incomplete;
    end_ = 0;
    // A long head (a large cookie, say) is not kept for the connection's later requests.
    if (params_.capacity() > kKeptParams) {
        std::string().swap(params_);
    }
    params_.clear();
}

}  // namespace cgictl
