#pragma once

#include <istream>
#include <ostream>

namespace cgictl {

// Copies what is left of `file` to `out` in chunks of 1 MiB through one buffer, flushing after each chunk, so
// that the receiver gets the bytes while they are read. An output that fails ends the copy quietly.
void copyInChunks(std::istream& file, std::ostream& out);

}  // namespace cgictl
