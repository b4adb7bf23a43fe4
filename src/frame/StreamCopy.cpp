/*
 * Copies a stream block by block, reusing one buffer, with an optional callback and flush after
 * each block.
 */
#include "frame/StreamCopy.h"

#include <vector>

std::size_t copyInBlocks(std::istream& in, std::ostream& out, std::size_t blockSize, bool flushEach,
                         const std::function<void(std::size_t)>& afterWrite) {
    std::vector<char> block(blockSize);
    std::size_t total = 0;
    while (out) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last read sets the stream's fail state yet delivers bytes, so gcount decides: 10
        // bytes in blocks of 4 arrive as 4, 4 and 2.
        const std::streamsize count = in.gcount();
        if (count <= 0) break;
        out.write(block.data(), count);
        if (afterWrite) afterWrite(static_cast<std::size_t>(count));
        if (flushEach) out.flush();
        total += static_cast<std::size_t>(count);
    }
    return total;
}
