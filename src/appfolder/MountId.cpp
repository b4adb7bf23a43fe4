/*
 * Asks statx about the descriptor itself, by an empty path.
 */
#include "appfolder/MountId.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace cgictl {

std::optional<std::uint64_t> mountIdOf(int fd) {
    struct statx about {};
    // An older kernel can succeed yet leave the bit out of stx_mask, with the id unfilled.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &about) != 0 || (about.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return about.stx_mnt_id;
}

}  // namespace cgictl
