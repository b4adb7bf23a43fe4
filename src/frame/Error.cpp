/*
 * Builds the errors that are answered to the browser as JSON. Details travel as Boost.Exception
 * tagged values: constructors attach them, code that catches the error can add more, and toJSON
 * reads them back with a default for each missing one. The classes mostly differ in the id and
 * message they pass to the base, and with COM details the component code can replace that id.
 */
#include "frame/Error.h"

#include <boost/exception/get_error_info.hpp>

#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"

namespace cgictl {
namespace Error {
namespace {

constexpr const char* kUnknownException = "Unknown exception";

// The component codes that decide the id the browser sees.
int32_t idForComponentCode(uint16_t code, int32_t classId) {
    // Listed codes win over the class: an AuthenticationError built from code 1259 reports id 1,
    // though its message stays "AuthenticationError". Any other code keeps the id of the class.
    switch (code) {
        case 1259:
            return 1;  // the administration server has stopped
        case 1184:
            return 5;
        case 1073:
        case 1186:
        case 1401:
        case 1403:
            return code;
        default:
            return classId;
    }
}

}  // namespace

uint16_t dispatchCode(int32_t hresult) {
    // Failure HRESULTs are negative as int32_t, so the range test needs the unsigned value.
    // 0x80040205 gives 5; 0x80040200 itself gives 0, the same as a value outside the range. The
    // largest result, 0xFDFF, fits 16 bits.
    const auto value = static_cast<uint32_t>(hresult);
    return value >= 0x80040200u && value <= 0x8004FFFFu ? static_cast<uint16_t>(value - 0x80040200u) : 0;
}

BaseCGIError::BaseCGIError() = default;

BaseCGIError::BaseCGIError(int32_t id, const std::string& message) {
    *this << errinfo_errorId(id) << errinfo_message(message);
}

BaseCGIError::BaseCGIError(int32_t id, const std::string& message, const ComErrorDetails& com) {
    // Without a component code the low 16 bits of the HRESULT stand in: 0x800404EB gives 0x04EB,
    // which is 1259, and so id 1.
    const uint16_t componentCode =
        com.componentCode ? *com.componentCode : static_cast<uint16_t>(static_cast<uint32_t>(com.hresult) & 0xFFFFu);
    *this << errinfo_errorId(id) << errinfo_message(message) << errinfo_ComError(componentCode)
          << errinfo_ComWCode(dispatchCode(com.hresult)) << errinfo_ComErrorMessage(toUtf8(com.errorMessage))
          << errinfo_ComDescription(toUtf8(com.description));
    *this << errinfo_errorId(idForComponentCode(componentCode, id));
}

BaseCGIError::~BaseCGIError() noexcept = default;

// The same text for each error; the specific message is in errinfo_message, so a handler that logs
// only what() does not see it.
const char* BaseCGIError::what() const noexcept { return kUnknownException; }

std::string BaseCGIError::toJSON() const {
    // These stand when a value was never attached. The constructors here attach no action, so it
    // stays "unknownAction" unless errinfo_action is added before this call.
    int32_t id = 0;
    std::string action = "unknownAction";
    std::string message = what();
    if (const int32_t* value = boost::get_error_info<errinfo_errorId>(*this)) {
        id = *value;
    }
    if (const std::string* value = boost::get_error_info<errinfo_action>(*this)) {
        action = *value;
    }
    if (const std::string* value = boost::get_error_info<errinfo_message>(*this)) {
        message = *value;
    }
    std::string json = "{\"action\":";
    appendJsonString(json, toWide(action));
    json += ",\"error\":{\"id\":" + std::to_string(id) + ",\"message\":";
    appendJsonString(json, toWide(message));
    json += "}}";
    return json;
}

InternalServerError::InternalServerError() : BaseCGIError(0, "InternalServerError") {}
InternalServerError::InternalServerError(const ComErrorDetails& com) : BaseCGIError(0, "InternalServerError", com) {}

OstrelStoppedError::OstrelStoppedError() : BaseCGIError(1, "OstrelStoppedError") {}
OstrelStoppedError::OstrelStoppedError(const ComErrorDetails& com) : BaseCGIError(1, "OstrelStoppedError", com) {}
// The cause only selects this overload; none of its attached values are carried over.
OstrelStoppedError::OstrelStoppedError(const boost::exception& /*cause*/) : BaseCGIError(1, "OstrelStoppedError") {}

SessionIdNotFoundError::SessionIdNotFoundError() : BaseCGIError(2, "SessionIdNotFoundError") {}

AuthenticationError::AuthenticationError() : BaseCGIError(3, "AuthenticationError") {}
AuthenticationError::AuthenticationError(const ComErrorDetails& com) : BaseCGIError(3, "AuthenticationError", com) {}
AuthenticationError::AuthenticationError(const boost::exception& /*cause*/) : BaseCGIError(3, "AuthenticationError") {}

BVVersionError::BVVersionError() : BaseCGIError(10, "BVVersionError") {}

// Attaches nothing, so toJSON reports id 0 with the text of what().
InvalidRequestError::InvalidRequestError() : BaseCGIError() {}

// Attaches a message but no errinfo_errorId, so a reader of that tag finds none.
ConnectionManagerError::ConnectionManagerError() { *this << errinfo_message("ConnectionManagerError"); }

ConnectionManagerError::~ConnectionManagerError() noexcept = default;

const char* ConnectionManagerError::what() const noexcept { return kUnknownException; }

}  // namespace Error
}  // namespace cgictl
