/*
 * Collects one message in a string buffer and sends it to the logger when the TraceStream is
 * destroyed. The insertion operators convert wide text and write into that buffer, inserting no
 * text at level 0. Impl's destructor then builds the record, so its time is that of the end of the
 * message, not of its start. The shared pointer keeps the logger alive until then.
 */
#include "trace/TraceStream.h"

#include <cstring>
#include <sstream>

#include "cctool/Conversion.h"

namespace cctrace {

class TraceStream::Impl {
public:
    Impl(const std::string& component, std::shared_ptr<ITraceSink> logger, int level, std::uint32_t processId,
         std::uint32_t threadId)
        : logger_(std::move(logger)),
          level_(level),
          component_(component),
          processId_(processId),
          threadId_(threadId) {}

    ~Impl() {
        // A failing logger must not end the process (this may run while another exception
        // unwinds); the record is lost and the logger reports its own failure.
        try {
            emit();
        } catch (...) {
        }
    }

    std::ostringstream& buffer() { return buffer_; }
    int level() const { return level_; }

private:
    void emit() {
        // On a failed stream tellp gives -1, not 0, so text collected before the failure is still
        // sent.
        if (buffer_.tellp() == std::streampos(0) || !logger_) {
            return;
        }
        TraceRecord record(component_, buffer_.str(), level_, processId_, threadId_);
        buffer_.str(std::string());
        logger_->write(record);
    }

    std::ostringstream buffer_;
    std::shared_ptr<ITraceSink> logger_;
    int level_;
    std::string component_;
    std::uint32_t processId_;
    std::uint32_t threadId_;
};

TraceStream::TraceStream(const std::string& component, std::shared_ptr<ITraceSink> logger, int level,
                         std::uint32_t processId, std::uint32_t threadId)
    : impl_(std::make_unique<Impl>(component, std::move(logger), level, processId, threadId)) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
TraceStream::~TraceStream() = default;

std::ostream& TraceStream::stream() { return impl_->buffer(); }

int TraceStream::level() const { return impl_->level(); }

TraceStream& TraceStream::withSourcePrefix(const char* sourcePath, int line) {
    if (level() != 0) {
        // "/src/app/main.cpp" and 12 give "[main.cpp:12] "; a path without a slash is used whole.
        const char* slash = std::strrchr(sourcePath, '/');
        stream() << '[' << (slash != nullptr ? slash + 1 : sourcePath) << ':' << line << "] ";
    }
    return *this;
}

TraceStream& operator<<(TraceStream& message, const char* text) {
    if (message.level() != 0 && text != nullptr) {
        message.stream() << text;
    }
    return message;
}

TraceStream& operator<<(TraceStream& message, const wchar_t* text) {
    if (message.level() != 0 && text != nullptr) {
        message.stream() << cctool::conv_to_char(text);
    }
    return message;
}

TraceStream& operator<<(TraceStream& message, const std::wstring& text) {
    if (message.level() != 0) {
        message.stream() << cctool::conv_to_char(text);
    }
    return message;
}

TraceStream& operator<<(TraceStream& message, std::wstring_view text) {
    if (message.level() != 0) {
        message.stream() << cctool::conv_to_char(std::wstring(text));
    }
    return message;
}

TraceStream& operator<<(TraceStream& message, wchar_t character) {
    if (message.level() != 0) {
        // Goes through a one-character string, because a narrow stream would not print a wchar_t
        // as a character.
        message.stream() << cctool::conv_to_char(std::wstring(1, character));
    }
    return message;
}

TraceStream& operator<<(TraceStream& message, std::ios_base& (*manipulator)(std::ios_base&)) {
    // No level test is needed: manipulators such as std::hex only change format flags and leave
    // the buffer empty. After std::hex, 42 is written as "2a".
    message.stream() << manipulator;
    return message;
}

TraceStream& operator<<(TraceStream& message, std::ostream& (*manipulator)(std::ostream&)) {
    // std::endl writes a line feed, which would make a level 0 message non-empty and so send it.
    if (message.level() != 0) {
        message.stream() << manipulator;
    }
    return message;
}

}  // namespace cctrace
