#include "pipeline/CookieLine.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace cgictl {

std::string formatCookieExpires(std::int32_t seconds) {
    const std::time_t expires = std::time(nullptr) + static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&expires, &utc) == nullptr) {
        throw std::runtime_error("could not convert calendar time to UTC");
    }
    std::ostringstream text;
    text.exceptions(std::ios::failbit | std::ios::badbit);
    text.imbue(std::locale::classic());
    text << std::put_time(&utc, "%a, %d-%b-%Y %H:%M:%S GMT");
    return text.str();
}

std::string sessionCookieLine(const std::string& sid, std::int32_t seconds) {
    // SameSite=Strict: a page of another site cannot make the browser send the session with its request. The
    // console's own script reads the cookie, so it is neither HttpOnly nor (on a plain-HTTP front) Secure.
    return "Set-Cookie: SID=" + sid + "; expires=" + formatCookieExpires(seconds) + "; SameSite=Strict\r\n";
}

}  // namespace cgictl
