/*
 * Flushes an answer stream, then delegates the waiting to its buffer, found by a cross-cast.
 */
#include "fastcgi_transport/AnswerSent.h"

namespace cgictl {

bool waitUntilSent(std::ostream& out) {
    out.flush();
    if (!out.good()) {
        return false;
    }
    auto* buffer = dynamic_cast<SentAwareStreambuf*>(out.rdbuf());
    return buffer == nullptr || buffer->waitUntilSent();
}

}  // namespace cgictl
