#include "packages/ServedFile.h"

#include "frame/StreamCopy.h"
#include "trace/Log.h"

#include <stdexcept>

namespace cgictl {

std::uint64_t sendServedFile(ServedFile& served, std::ostream& out, bool traceChunks) {
    out << served.head;
    out.flush();
    const auto traceChunk = [](std::size_t count) {
        QLOG_DEBUG << "Read " << count << " bytes";
        QLOG_DEBUG << "Wrote in output.";
    };
    const std::uint64_t total =
        copyInBlocks(served.file, out, kFileChunk, true, traceChunks ? traceChunk : std::function<void(std::size_t)>());
    // A read that fails ends the copy as the end of the file does, with the output still good.
    if (served.file.bad()) throw std::runtime_error("Reading the served file failed");
    if (!out) QLOG_DEBUG << "Output closed";
    return total;
}

}  // namespace cgictl
