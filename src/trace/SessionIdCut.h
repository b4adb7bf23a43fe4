#pragma once
// Session ids as the trace shows them. A session id is the user's credential while the session lasts, and the trace
// goes to support; quillon cuts the ids it writes itself, but texts of other components (an administration server's
// error description naming a session's folder, a file system error's path) carry them too.

#include <optional>
#include <string>

namespace cctrace {

// `text` with each session id in it (32 upper-case hexadecimal digits, with no letter or digit on either side) cut
// to its first four characters and "…", as in ".../SidStorage/B9B6…/data3.xml"; nothing when `text` holds none.
std::optional<std::string> cutSessionIds(const std::string& text);

}  // namespace cctrace
