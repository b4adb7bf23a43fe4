#pragma once
// Whether an answer's bytes have left this host: a transfer keeps its share of the handler threads until they
// have, so that a browser that reads nothing cannot park its file in socket buffers and take another.

#include <ostream>

namespace cgictl {

// A buffer of an answer stream that can wait until what was written through it has been taken by the peer.
class SentAwareStreambuf {
public:
    // Flushes, then waits until the connection's send queue is empty. False when sending failed, the queue did not
    // shrink for the write stall time, or a shutdown is pending.
    virtual bool waitUntilSent() = 0;

protected:
    ~SentAwareStreambuf() = default;
};

// Flushes `out`; when its buffer is a SentAwareStreambuf, also waits as waitUntilSent does. True for any other
// stream (a string stream of a test) once flushed; false when the stream is bad or the wait failed.
bool waitUntilSent(std::ostream& out);

}  // namespace cgictl
