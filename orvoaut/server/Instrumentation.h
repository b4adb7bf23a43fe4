#pragma once
// The stand-in's own instrumentation: live-object counters, a journal of calls, injected faults and its
// clock, steered by the test support of orvoaut/testing (which the program never links). Left alone it
// journals nothing, injects nothing and tells system time; each call then costs one atomic read.
// Process-wide and thread-safe.

#include <chrono>
#include <string>

#include "platform/com/ComTypes.h"

namespace orvoaut {

// One journalled call. `object` is the class name and the object's serial number ("orvoaut.OrvoParams#3");
// `arguments` the arguments as text ("name=TQPKG_ID"); `server` the proxy the object is bound to (empty
// for containers and unbound objects).
struct JournalEntry {
    std::string object;
    std::string method;
    std::string arguments;
    std::string server;
    HRESULT result = S_OK;
};

// The stand-in's clock. System time unless a test fixes it.
std::chrono::system_clock::time_point now();

}  // namespace orvoaut
