#pragma once

#include <cstddef>
#include <mutex>

namespace cgictl {

// Gives back to the system the memory a flood of connections left behind: glibc keeps what each thread's arena
// freed, so without a trim resident memory stays at every flood's high-water mark. Told the number of open
// connections at each bounds' check, it trims once they have fallen well below their peak since the last trim:
// rarely, and never while a flood is still on. Thread-safe.
class MemoryReturn {
public:
    void observe(std::size_t open);

private:
    std::mutex mutex_;
    std::size_t peak_ = 0;
};

}  // namespace cgictl
