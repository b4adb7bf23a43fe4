/*
 * Makes the storage and its missing parents first, then the session's folder with one mkdir, and
 * turns a filesystem error of either step into SessionFolderError.
 */
#include "appfolder/SessionFolders.h"

#include <fcntl.h>

#include "appfolder/PrivateFolder.h"

namespace cgictl {

bool SessionFoldersAtPath::makeSessionFolder(const std::string& sid) const {
    const std::filesystem::path folder = storage_ / sid;
    try {
        makeMissingFolderPrivate(storage_);
        return makePrivateFolderOnce(AT_FDCWD, folder.string(), folder);
    } catch (const std::filesystem::filesystem_error& e) {
        throw SessionFolderError(folder, e.code().message());
    }
}

}  // namespace cgictl
