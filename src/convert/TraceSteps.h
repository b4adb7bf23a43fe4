#pragma once
// The step lines of the traced conversion instances (templates with an int `Traced` parameter): Debug
// lines indented by depth through traceIndented (BVComFromStrings.h).

#include <string>

#include "trace/Log.h"

namespace bvclient {

void traceIndented(int level, const std::string& text);

namespace detail {

template <typename... Parts>
void traceParts(int level, const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    traceIndented(level, text);
}

}  // namespace detail
}  // namespace bvclient

// One step line, written only by an instance whose `Traced` is not 0 and only while Debug is on; its
// parts are not evaluated otherwise. Each part is anything std::string's += takes.
#define TRACE_STEP(level, ...)                                                                   \
    do {                                                                                         \
        if (Traced != 0 && ::cctrace::detail::admits(static_cast<int>(::cctrace::Level::Debug))) \
            ::bvclient::detail::traceParts(level, __VA_ARGS__);                                  \
    } while (0)
