#pragma once

#include <string>

namespace cgictl {

class ISessionOptions;

// The path of the file `name` in the data folder of session `sid`. `name` comes from the browser, so it must
// be a bare file name: not empty, not "." or "..", no "/" or "\", no control character; anything else raises
// Error::InvalidRequestError naming `param`, so no path outside the session's folder is ever formed.
std::string sessionFilePath(const ISessionOptions& options, const std::string& sid, const std::string& name,
                            const std::string& param);

}  // namespace cgictl
