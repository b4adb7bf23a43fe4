#pragma once
// What kind of entry a path names, in the words a refusal uses.

#include <sys/stat.h>

#include <string>

namespace cgictl {

// The kind of the entry `entry` describes (an lstat's or fstatat's result): "a folder", "a file", "a FIFO",
// "a socket", "a character device", "a block device", "a symbolic link", or "an entry of unknown type".
std::string entryKind(const struct stat& entry);

}  // namespace cgictl
