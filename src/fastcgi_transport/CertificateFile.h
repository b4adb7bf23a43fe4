#pragma once

#include <string>

namespace cgictl {

// Writes the public certificate (PEM) to path, readable by all (0644), replacing the file
// in one step so a reader never sees half of it. Throws std::runtime_error with the path
// and the system's reason on failure. Never given a private key.
void writeCertificateFile(const std::string& path, const std::string& pem);

}  // namespace cgictl
