#pragma once
// The folders that the application folder's owner makes, moves aside and removes, as the options name them, and
// the rules that keep what it moves and removes inside the folder it locks.

#include <filesystem>

#include "frame/OptionInterfaces.h"

namespace cgictl {

// The name of the certificate file that the process writes into the application folder for the front.
inline constexpr const char* kCertificateFileName = "fastcgi-cert.pem";

// The folder options, each lexically normalised and without a trailing separator.
struct DataFolders {
    std::filesystem::path application;  // ApplicationFolder
    std::filesystem::path sessions;     // SessionFolder: the session storage
    std::filesystem::path packages;     // PublishedPackageFolder
};

// Reads the folder options and checks them before anything is made: the session storage is moved aside and
// removed with its contents, so it must lie strictly inside ApplicationFolder, must not be, hold or lie inside
// PublishedPackageFolder, and must not be the lock file (ApplicationFolderLock.h) or the certificate file of the
// application folder; nor may PublishedPackageFolder lie in one of its aside names ("<SessionFolder>.stale-*"). Raises
// std::runtime_error naming both settings and their values, ending in "; nothing was changed". Looks at no file: the
// paths are compared as text after normalisation ("." and ".." resolved, repeated separators merged), so a symbolic
// link is not seen through, and a relative path never lies inside an absolute one.
DataFolders checkedDataFolders(const ISessionOptions& options);

// Whether `inner` lies strictly below `outer`, compared as checkedDataFolders compares.
bool liesStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace cgictl
