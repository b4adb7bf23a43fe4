#pragma once

#include <string>

namespace cgictl {

// Where the public certificate goes: a name in a folder held open, so that the file lands in that folder whatever
// its path names by the time it is written.
struct CertificateFile {
    int folderFd = -1;          // the folder, open for as long as the file may be written; not owned
    std::string name;           // the file's name in it
    std::string temporaryName;  // the name it is written under first, in the same folder
    std::string path;           // the file's path, as the web server reads it and messages name it
};

// Writes the public certificate (PEM) as `file.name` in `file.folderFd`, readable by all (0644), replacing what the
// name held (a file, a link; never what a link points at) in one rename so a reader never sees half of it. It is
// written into a new file made under the temporary name: whatever lay there (a link, a file, an empty folder) is
// removed first and never followed or written into. Throws std::runtime_error beginning "can't write the
// certificate file <path>: " with the system's reason on failure (a folder at the temporary name that holds
// anything is named and kept), leaving no temporary file behind. Never given a private key.
void writeCertificateFile(const CertificateFile& file, const std::string& pem);

}  // namespace cgictl
