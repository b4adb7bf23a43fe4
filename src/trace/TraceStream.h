#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "trace/ITraceSink.h"

namespace cctrace {

// One message under construction; belongs to the thread that builds it. Destroying the stream
// hands the message to the logger as one TraceRecord, unless nothing was written into it. A
// stream of level 0 ignores every insertion and so never emits. Destruction never throws: a
// logger that fails loses the record.
class TraceStream {
public:
    TraceStream(const std::string& component, std::shared_ptr<ITraceSink> logger, int level, std::uint32_t processId,
                std::uint32_t threadId);
    ~TraceStream();
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    std::ostream& stream();
    int level() const;

    // Lets a temporary stream start a chain of insertions.
    TraceStream& ref() { return *this; }
    // Inserts "[" + the part of `sourcePath` after its last '/' + ":" + line + "] ".
    TraceStream& withSourcePrefix(const char* sourcePath, int line);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {

template <typename T>
struct IsTextPointer
    : std::bool_constant<std::is_same_v<std::decay_t<T>, char*> || std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, wchar_t*> || std::is_same_v<std::decay_t<T>, const wchar_t*>> {
};

template <typename T>
using EnableIfPlain = std::enable_if_t<!IsTextPointer<T>::value && !std::is_same_v<T, std::wstring> &&
                                       !std::is_same_v<T, std::wstring_view> && !std::is_same_v<T, wchar_t>>;

}  // namespace detail

// Narrow text, numbers (bool as 1/0, the stream's default formats) and anything else a narrow
// stream can print. Does nothing when the message's level is 0.
template <typename T, typename = detail::EnableIfPlain<T>>
TraceStream& operator<<(TraceStream& message, const T& value) {
    if (message.level() != 0) {
        message.stream() << value;
    }
    return message;
}

// C strings: a null pointer writes nothing.
TraceStream& operator<<(TraceStream& message, const char* text);
// Wide text, converted to UTF-8 (cctool::conv_to_char); a null pointer writes nothing.
TraceStream& operator<<(TraceStream& message, const wchar_t* text);
TraceStream& operator<<(TraceStream& message, const std::wstring& text);
TraceStream& operator<<(TraceStream& message, std::wstring_view text);
TraceStream& operator<<(TraceStream& message, wchar_t character);
// Format manipulators (std::hex, std::dec, ...) apply whatever the level and stay in force
// for the rest of the message.
TraceStream& operator<<(TraceStream& message, std::ios_base& (*manipulator)(std::ios_base&));
// Stream manipulators that may write (std::endl): only when the level is not 0.
TraceStream& operator<<(TraceStream& message, std::ostream& (*manipulator)(std::ostream&));

}  // namespace cctrace
