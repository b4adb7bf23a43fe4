/*
 * Opens a file, builds the head of its answer and streams both to the client. The caller puts the
 * head into the ServedFile between opening and sending, as openServedFile leaves it empty.
 */
#include "packages/ServedFile.h"

#include "frame/DownloadHeads.h"
#include "frame/StreamCopy.h"
#include "frame/TextConversion.h"
#include "trace/Log.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace cgictl {

ServedFile openServedFile(const std::string& path, const std::string& openError) {
    ServedFile served;
    boost::system::error_code error;
    // The type is tested first because opening a directory for reading can succeed on Linux. The
    // error_code overload turns a failed query into false, so such a path ends in openError too.
    if (boost::filesystem::is_regular_file(path, error)) served.file.open(path, std::ios::binary);
    if (!served.file.is_open()) throw std::runtime_error(openError);
    return served;
}

std::string attachmentHead(const std::string& type, const std::string& subtype, const std::string& name,
                           const std::string& fallbackName, const std::string& userAgent) {
    return "Content-Type: " + type + "/" + subtype + "; charset='UTF-8'\r\n" + "Content-Disposition: attachment; " +
           getContentDispositionFileName(toWide(name), fallbackName, userAgent) + "\r\n\r\n";
}

std::uint64_t sendServedFile(ServedFile& served, std::ostream& out, bool traceChunks) {
    out << served.head;
    // Sends the head ahead of the first chunk, so the browser can start the download while the
    // file is still being read.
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
