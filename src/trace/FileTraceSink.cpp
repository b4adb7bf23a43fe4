#include "trace/FileTraceSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>

#include "cctool/threading/Mutex.h"

namespace cctrace {

struct FileTraceSink::File {
    explicit File(std::string filePath) : path(std::move(filePath)) {
        stream.exceptions(std::ios::failbit | std::ios::badbit);
    }

    // Writes `text`, opening the file first when needed. Caller holds `lock`.
    void put(const std::string& text) {
        if (!stream.is_open()) {
            makePrivateFile();
            stream.clear();
            stream.open(path, std::ios::out | std::ios::trunc);
        }
        headerPending = false;
        stream << text;
        stream.flush();
    }

    // The trace may hold session ids: the file is readable by the process's user only, whatever
    // the umask or the mode a file of an earlier run had. A failure shows at the open that follows.
    void makePrivateFile() const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }

    cctool::threading::Mutex lock;
    const std::string path;
    std::ofstream stream;
    bool headerPending = true;
    bool failing = false;  // a failure was reported and nothing succeeded since
};

FileTraceSink::FileTraceSink(std::string path, std::shared_ptr<ITextTraceFormatter> formatter, int threshold,
                             Clock clock)
    : TextTraceSink(std::move(formatter), threshold), file_(std::make_unique<File>(std::move(path))) {
    // A flood's last count would otherwise wait for the next record, for as long as none comes.
    dueLines_ = std::make_unique<cctool::threading::PeriodicCheck>(
        std::chrono::seconds(1), [this, clock = std::move(clock)] { writeRepeatsDue(clock()); });
}

FileTraceSink::~FileTraceSink() {
    dueLines_.reset();  // no summary line after the footer
    if (file_->headerPending) {
        return;
    }
    try {
        writeRepeatsLeftOut();
    } catch (...) {
        // Lost with the file's failure; the footer may still be written.
    }
    try {
        file_->put(footer());
    } catch (...) {
        // Nothing more can be done about a footer that cannot be written.
    }
}

const std::string& FileTraceSink::path() const { return file_->path; }

void FileTraceSink::writeText(const std::string& text) {
    cctool::threading::ScopedLock guard(file_->lock);
    try {
        if (file_->headerPending) {
            file_->put(header());
        }
        file_->put(text);
        file_->failing = false;
    } catch (const std::ios_base::failure&) {
        // A stream keeps its failed state; clear it so that the next record tries afresh.
        file_->stream.clear();
        if (!file_->failing) {
            file_->failing = true;
            std::fprintf(stderr, "quillon: cannot write the trace file %s; trace records are lost\n",
                         file_->path.c_str());
        }
        throw;
    }
}

}  // namespace cctrace
