/*
 * Fetches single request values, two of them passing a check that throws before the value is
 * returned.
 */
#include "console/RequestValues.h"

#include "frame/Error.h"
#include "gateway/MDMIds.h"
#include "pipeline/CGI.h"

#include <algorithm>

std::string groupKeyOf(const cgictl::CGI& request) { return request.getParamOr("TBV_QLW_GROUP_ID", "0"); }

// The gateway call serves only as the check: its result is dropped and the text goes back as sent,
// leading zeros included.
std::string packageIdOf(const cgictl::CGI& request) {
    std::string id = request.getParam("packageID");
    gateway::packageIdOf(id);
    return id;
}

std::string checkedFileExtension(const std::string& text, const char* what) {
    // Setting bit 0x20 folds capitals onto small letters: 'A' 0x41 becomes 0x61.
    const bool plain = !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    });
    if (!plain)
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(
                                  std::string("Invalid ") + what + ": 1 to 16 letters or digits expected"));
    return text;
}
