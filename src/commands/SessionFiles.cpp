/*
 * Turns a file name from a request into a path in the session's data folder, testing the name
 * first, so a bad name raises before the SID is looked at.
 */
#include "commands/SessionFiles.h"

#include "commands/SessionClientCommand.h"
#include "frame/Error.h"

#include <algorithm>

namespace cgictl {

namespace {

bool isBareFileName(const std::string& name) {
    // Only the exact names are refused here; "..a" passes.
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the UTF-8 byte 0xC3 would be -61 and count as a control character.
        const unsigned char byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::string sessionFilePath(const ISessionOptions& options, const std::string& sid, const std::string& name,
                            const std::string& param) {
    if (!isBareFileName(name))
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError()
                              << Error::errinfo_message("CGI param " + param + " must be a bare file name"));
    return sessionReportPath(options, sid) + "/" + name;
}

}  // namespace cgictl
