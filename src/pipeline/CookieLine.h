#pragma once

#include <cstdint>
#include <string>

namespace cgictl {

// The expiry date of the "SID" cookie: now (UTC, whole seconds) plus `seconds`, as
// "%a, %d-%b-%Y %H:%M:%S GMT" with English names whatever the process locale,
// e.g. "Thu, 10-Dec-2026 22:04:31 GMT". Thread-safe.
std::string formatCookieExpires(std::int32_t seconds);

// The line session answers carry ahead of their content head:
// "Set-Cookie: SID=" sid "; expires=" formatCookieExpires(seconds) "; SameSite=Strict\r\n".
std::string sessionCookieLine(const std::string& sid, std::int32_t seconds);

}  // namespace cgictl
