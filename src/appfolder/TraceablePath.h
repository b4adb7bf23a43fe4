#pragma once
// Session folder paths as the trace shows them. A session folder is named by its session id, which is the user's
// credential while the session lasts; the trace goes to support.

#include <string>

namespace cgictl {

// `path` with each of its parts that is a session id (32 upper-case hexadecimal digits between slashes or the path's
// ends) cut to its first four characters and "…": ".../SidStorage/B9B6…/chart5.png". Everything else unchanged, so
// a session id alone comes out cut as well.
std::string traceablePath(const std::string& path);

}  // namespace cgictl
