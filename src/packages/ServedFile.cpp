#include "packages/ServedFile.h"

#include "packages/PackageManager.h"
#include "trace/Log.h"

#include <stdexcept>
#include <vector>

namespace cgictl {

std::uint64_t sendServedFile(ServedFile& served, std::ostream& out, bool traceChunks) {
    out << served.head;
    out.flush();
    std::vector<char> block(kFileChunk);
    std::uint64_t total = 0;
    for (;;) {
        if (!out) {
            QLOG_DEBUG << "Output closed";
            break;
        }
        served.file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize count = served.file.gcount();
        if (served.file.bad()) throw std::runtime_error("Reading the served file failed");
        if (count <= 0) break;
        if (traceChunks) QLOG_DEBUG << "Read " << count << " bytes";
        out.write(block.data(), count);
        if (traceChunks) QLOG_DEBUG << "Wrote in output.";
        out.flush();
        total += static_cast<std::uint64_t>(count);
    }
    return total;
}

}  // namespace cgictl
