/*
 * Pumps one stream into another through a fixed buffer until the input ends or the output fails.
 */
#include "packages/FileCopy.h"

#include "trace/Log.h"

#include <vector>

namespace cgictl {

void copyInChunks(std::istream& file, std::ostream& out) {
    constexpr std::size_t kChunkSize = 1048576;
    std::vector<char> buffer(kChunkSize);
    while (file) {
        if (!out) {
            QLOG_DEBUG << "Output closed";
            break;
        }
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short last read sets the fail state yet leaves bytes, so gcount decides.
        const std::streamsize count = file.gcount();
        if (count <= 0) break;
        out.write(buffer.data(), count);
        out.flush();
    }
}

}  // namespace cgictl
