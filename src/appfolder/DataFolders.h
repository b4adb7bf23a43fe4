#pragma once
// The folders that the application folder's owner makes, moves aside and removes, as the options name them, and
// the rules that keep what it moves and removes inside the folder it locks.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "frame/OptionInterfaces.h"

namespace cgictl {

class Options;

// The name of the certificate file that the process writes into the application folder for the front.
inline constexpr const char* kCertificateFileName = "fastcgi-cert.pem";
// The name the certificate is written under before it replaces the file in one rename.
inline constexpr const char* kCertificateTemporaryFileName = "fastcgi-cert.pem.tmp";

// The paths of the three folders.
struct FolderPaths {
    std::filesystem::path application;  // ApplicationFolder
    std::filesystem::path sessions;     // SessionFolder: the session storage
    std::filesystem::path packages;     // PublishedPackageFolder
};

// The folder options, each lexically normalised and without a trailing separator, and the same paths with the
// links of their existing part resolved as the check found them.
struct DataFolders : FolderPaths {
    // What lies below `resolved.application` in `resolved.sessions` and `resolved.packages` held no link when it
    // was checked: the owner reaches those folders from the folder it locked through these components, following
    // no link.
    FolderPaths resolved;
};

// Reads the folder options and checks them before anything is made. Raises std::runtime_error naming the
// setting(s) and their values, ending in "; nothing was changed", when
//   - ApplicationFolder, SessionFolder or PublishedPackageFolder is set to an empty value (an unset SessionFolder
//     is not: it follows ApplicationFolder), or to one that holds a control character (a settings file with old
//     Mac line ends, a CR alone, is read as one line);
//   - ApplicationFolder or PublishedPackageFolder is, or the way to any of the three leads through, a symbolic link
//     that leads nowhere or in a loop, or a file; or a folder on the way to any of them, or an existing
//     ApplicationFolder itself, is one this process's user may not enter (a restore copied without its owners): the
//     first folder that fails is named;
//   - ApplicationFolder is the root folder, or an existing folder that others or its group may write to (a shared
//     one, such as /tmp or a team's 2775 folder, that the start would make private);
//   - the session storage, which is moved aside and removed with its contents, does not lie strictly inside
//     ApplicationFolder, is, holds or lies inside PublishedPackageFolder, or is or lies inside the lock file
//     (ApplicationFolderLock.h), the certificate file or its temporary name; or PublishedPackageFolder is or lies
//     inside one of those files, or lies in one of the storage's aside names ("<SessionFolder>.stale-*");
//   - an existing PublishedPackageFolder inside ApplicationFolder is one this process's user may not enter or list
//     (a restore copied as root): its owner and mode are named, and the mend;
//   - SessionFolder is a file, FIFO, socket or device, or a link to one (a killed quillon leaves only a folder
//     there): its kind is named;
//   - SessionFolder is a symbolic link, or an existing folder that group or others have any access to (a storage
//     quillon made is 0700: one open to others was named by mistake, or is an empty mount point);
//   - the links of a folder's existing part cannot be resolved; a folder on the way that one look found and the next
//     did not (moved or removed meanwhile) is refused as one that went away (FolderGoneAway.h).
// The placement rules hold both for the paths as text after normalisation ("." and ".." resolved, repeated
// separators merged; a relative path never lies inside an absolute one) and for the paths with the links of their
// existing part resolved, so an overlap that either shows is refused. Looks at the files, changes none.
DataFolders checkedDataFolders(const ISessionOptions& options);

// Checks the folder options as checkedDataFolders does and stores the checked paths back into `options`, so that
// every later reader (the logins that make session folders, the stop) names the folders the rules passed, whatever
// links and ".." the values held as typed. Raises as checkedDataFolders does, having stored nothing.
DataFolders settleDataFolders(Options& options);

// Checks again, on the folder `applicationFd` that the lock holds, the rules that judge what the start makes
// private, moves and removes, whatever the paths name now: the folder is not the root folder, and neither others
// nor its group may write to it; relative to it, through the components of `folders.resolved` and following no
// link, the session storage (where it exists) is a folder, no symbolic link and open to neither group nor others, and
// the existing folders on the way to it and to a package folder inside the application folder (that folder included)
// are folders, not links. Raises std::runtime_error as checkedDataFolders does, with the same messages. Looks,
// changes nothing.
void checkLockedFolders(int applicationFd, const DataFolders& folders);

// For an owner that has changed nothing yet, on the way to `folder` (or at `folder` itself), which `setting` names,
// after the folder rules passed the way. Each raises std::runtime_error naming `setting` and `folder`, ending in
// "; nothing was changed".
// Refuses the entry `at` that an open following no link met as `met` (MetEntry.h), when it is no folder now (a file,
// a FIFO, a link, put there since): the kind the open met is named. Returns for a folder.
void refuseEntryThatIsNoFolder(const char* setting, const std::filesystem::path& folder,
                               const std::filesystem::path& at, const struct stat& met);
// Refuses the folder `at`, whose open failed with `error`, when that is EACCES: this process's user may not enter it
// (its owner and mode are named, and the mend). Returns for any other error.
void refuseFolderThatCannotBeOpened(const char* setting, const std::filesystem::path& folder,
                                    const std::filesystem::path& at, int error);

// Whether `inner` lies strictly below `outer`, compared as text after normalisation.
bool liesStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace cgictl
