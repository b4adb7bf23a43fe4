#pragma once
// Request values of the mobile-device commands that are read the same way everywhere.

#include <string>

namespace cgictl {
struct CGI;
}

// "TBV_QLW_GROUP_ID", default "0".
std::string groupKeyOf(const cgictl::CGI& request);
// "packageID" (required), checked to be decimal digits within 64 bits (gateway::packageIdOf): it
// reaches the server and a page's script. cgictl::Error::InvalidRequestError otherwise.
std::string packageIdOf(const cgictl::CGI& request);
// `text` when it is 1 to 16 ASCII letters or digits (a file extension that goes into a head line),
// else cgictl::Error::InvalidRequestError naming `what`.
std::string checkedFileExtension(const std::string& text, const char* what);
