#pragma once
// The folders that the application folder's owner makes, moves aside and removes, as the options name them, and
// the rules that keep what it moves and removes inside the folder it locks.

#include <filesystem>

#include "frame/OptionInterfaces.h"

namespace cgictl {

class Options;

// The name of the certificate file that the process writes into the application folder for the front.
inline constexpr const char* kCertificateFileName = "fastcgi-cert.pem";
// The name the certificate is written under before it replaces the file in one rename.
inline constexpr const char* kCertificateTemporaryFileName = "fastcgi-cert.pem.tmp";

// The folder options, each lexically normalised and without a trailing separator.
struct DataFolders {
    std::filesystem::path application;  // ApplicationFolder
    std::filesystem::path sessions;     // SessionFolder: the session storage
    std::filesystem::path packages;     // PublishedPackageFolder
};

// Reads the folder options and checks them before anything is made. Raises std::runtime_error naming the
// setting(s) and their values, ending in "; nothing was changed", when
//   - ApplicationFolder, SessionFolder or PublishedPackageFolder is set to an empty value (an unset SessionFolder
//     is not: it follows ApplicationFolder);
//   - ApplicationFolder is the root folder, or an existing folder that others may write to (a shared one, such as
//     /tmp, that the start would make private);
//   - the session storage, which is moved aside and removed with its contents, does not lie strictly inside
//     ApplicationFolder, is, holds or lies inside PublishedPackageFolder, or is the lock file
//     (ApplicationFolderLock.h) or the certificate file of the application folder; or PublishedPackageFolder lies
//     in one of the storage's aside names ("<SessionFolder>.stale-*");
//   - SessionFolder is a symbolic link, or an existing folder that group or others have any access to (a storage
//     quillon made is 0700: one open to others was named by mistake);
//   - the links of a folder's existing part cannot be resolved.
// The placement rules hold both for the paths as text after normalisation ("." and ".." resolved, repeated
// separators merged; a relative path never lies inside an absolute one) and for the paths with the links of their
// existing part resolved, so an overlap that either shows is refused. Looks at the files, changes none. Returns the
// normalised paths, not the resolved ones.
DataFolders checkedDataFolders(const ISessionOptions& options);

// Checks the folder options as checkedDataFolders does and stores the checked paths back into `options`, so that
// every later reader (the logins that make session folders, the stop) names the folders the rules passed, whatever
// links and ".." the values held as typed. Raises as checkedDataFolders does, having stored nothing.
DataFolders settleDataFolders(Options& options);

// Whether `inner` lies strictly below `outer`, compared as text after normalisation.
bool liesStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace cgictl
