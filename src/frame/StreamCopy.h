#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>

// Copies `in` to `out` through a buffer of `blockSize` bytes until a read returns nothing (or `out` fails);
// returns the number of bytes read. `afterWrite`, when given, is called with each block's size once the block
// has been written (whether `out` took it or not). With `flushEach`, `out` is then flushed, so that the receiver
// gets the bytes while they are read. Raises only what `afterWrite` raises.
std::size_t copyInBlocks(std::istream& in, std::ostream& out, std::size_t blockSize, bool flushEach = false,
                         const std::function<void(std::size_t)>& afterWrite = {});
