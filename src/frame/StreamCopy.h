#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

// Copies `in` to `out` through a buffer of `blockSize` bytes until a read returns nothing (or `out` fails);
// returns the number of bytes read. With `flushEach`, `out` is flushed after every block, so that the receiver
// gets the bytes while they are read. Never raises by itself.
std::size_t copyInBlocks(std::istream& in, std::ostream& out, std::size_t blockSize, bool flushEach = false);
