#pragma once
// The package manager: keeps installation packages as files of the published-package folder and
// serves files to the browser.

#include <ostream>
#include <string>

namespace cgictl {

struct CGI;

// Thread-safe: the operations may run on several threads at once.
class PackageManager {
public:
    PackageManager() = default;
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;
    virtual ~PackageManager() = default;

    // Serves the file whose full path is the request's "PackageFolder" as an attachment:
    //   Content-Type: <type>/<subtype>; charset='UTF-8'\r\n
    //   Content-Disposition: attachment; <the file's name for the request's "HTTP_USER_AGENT">\r\n\r\n
    // and the file's bytes, copied in chunks of 1 MiB and flushed after each; an output that fails
    // ends the copy quietly. The path is used as given: the caller confines it to its folder.
    // Raises, with nothing written: cgictl::Error::InvalidRequestError for a missing "PackageFolder" (or a
    // missing "HTTP_USER_AGENT" once the path exists), cgictl::Error::InternalServerError
    // ("Path to <subtype> doesn't exist - probably it was not even created.") for a path that does not
    // exist, std::runtime_error("Can't open file") for one that is no readable file.
    void getFile(const CGI& request, std::ostream& out, const std::string& type, const std::string& subtype);
};

}  // namespace cgictl
