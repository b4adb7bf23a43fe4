#pragma once
// Which mount an open file lies on, as the kernel numbers mounts.

#include <cstdint>
#include <optional>

namespace cgictl {

// The kernel's id of the mount that holds the open file `fd` (the mount_id of /proc/self/mountinfo); none where the
// kernel does not tell (before Linux 5.8). A bind mount of a folder of the same file system keeps its device
// number: only this tells it apart. Never throws.
std::optional<std::uint64_t> mountIdOf(int fd);

}  // namespace cgictl
