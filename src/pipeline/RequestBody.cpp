#include "pipeline/RequestBody.h"

#include <algorithm>
#include <optional>

#include <boost/lexical_cast.hpp>

#include "fastcgi_transport/RequestSource.h"
#include "frame/Error.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

bool isDecimalInteger(const std::string& text) {
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.size() > digits &&
           std::all_of(text.begin() + digits, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void refuseContentLength(const std::string& text) {
    const std::string message = "CONTENT_LENGTH " + text + " is out of range";
    QLOG_TEXT(cctrace::Level::Error) << message;
    BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(message));
}

// A length that is a number but cannot be a length is refused outright rather than read as a
// huge or negative size; text that is no number at all raises the conversion error.
std::int32_t declaredLength(const IRequestSource& request) {
    const std::optional<std::string> text = request.variable("CONTENT_LENGTH");
    // Some web servers send an empty CONTENT_LENGTH with every request that has no body.
    if (!text || text->empty()) return 0;
    std::int32_t length = 0;
    try {
        length = boost::lexical_cast<std::int32_t>(*text);
    } catch (const boost::bad_lexical_cast&) {
        if (!isDecimalInteger(*text)) throw;
        refuseContentLength(*text);
    }
    if (length < 0) refuseContentLength(*text);
    return length;
}

}  // namespace

void readRequestBody(std::string& body, IRequestSource& request, std::int32_t limit) {
    body.clear();
    const std::int32_t length = declaredLength(request);
    if (length == 0) return;
    if (length > limit) {
        QLOG_TEXT(cctrace::Level::Error) << "More than " << limit << " bytes request";
        throw TooLargeRequestException();
    }
    body.resize(static_cast<std::size_t>(length));
    const std::size_t arrived = request.readBody(body.data(), body.size());
    if (arrived < body.size()) {
        QLOG_TEXT(cctrace::Level::Warning)
            << "CONTENT_LENGTH is " << length << " bytes, but read " << arrived << " bytes";
        body.resize(arrived);
    }
}

}  // namespace cgictl
