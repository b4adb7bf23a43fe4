/*
 * Makes folders with mode 0700, set after creation so that the umask has no say.
 */
#include "frame/PrivateFolder.h"

namespace cgictl {

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

void makeMissingFolderPrivate(const std::filesystem::path& folder) {
    // create_directories returns true only when this call made the folder, so an existing one
    // skips the mode change.
    if (std::filesystem::create_directories(folder)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
}

}  // namespace cgictl
