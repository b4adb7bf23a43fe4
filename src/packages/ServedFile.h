#pragma once
// A file opened to be served, and its sending.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

namespace cgictl {

// Served files go out in chunks of this size, flushed after each, so the browser gets them as they are read.
constexpr std::size_t kFileChunk = 1048576;

// The head of a file answer and the opened file. Once opened, the file's bytes stay readable whatever happens
// to its name or folder (a logout removing the session's folder), so its sending needs no lock.
struct ServedFile {
    std::string head;
    std::ifstream file;
};

// Opens the regular file at `path` for serving, the head left empty. Raises std::runtime_error(`openError`) when
// `path` is no regular file or cannot be opened.
ServedFile openServedFile(const std::string& path, const std::string& openError);

// The head of a file answer: "Content-Type: <type>/<subtype>; charset='UTF-8'\r\nContent-Disposition: attachment;
// <getContentDispositionFileName of `name`, `fallbackName` and `userAgent`>\r\n\r\n".
std::string attachmentHead(const std::string& type, const std::string& subtype, const std::string& name,
                           const std::string& fallbackName, const std::string& userAgent);

// Writes `served`'s head and flushes, then copies the file in chunks of kFileChunk, flushing after each. An
// output that has failed ends the copy ("Output closed"); with `traceChunks` each chunk logs "Read <n> bytes"
// and "Wrote in output.". A read that fails before the end of the file raises std::runtime_error, the head
// being out: the caller's request must then end abnormally. Returns the bytes copied.
std::uint64_t sendServedFile(ServedFile& served, std::ostream& out, bool traceChunks);

}  // namespace cgictl
