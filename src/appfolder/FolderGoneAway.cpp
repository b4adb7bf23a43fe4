/*
 * Words an errno value as the exception that ends a start.
 */
#include "appfolder/FolderGoneAway.h"

#include <stdexcept>
#include <system_error>

namespace cgictl {

void refuseFolderGoneAway(const std::string& subject, int error) {
    // The generic category gives errno's own text, such as "No such file or directory" for ENOENT.
    throw std::runtime_error(subject + " went away while quillon started (" + std::generic_category().message(error) +
                             "): it or a folder on its way was moved or removed after quillon found it; nothing was "
                             "changed");
}

}  // namespace cgictl
