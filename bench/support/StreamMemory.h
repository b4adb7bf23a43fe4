#pragma once
// A stream buffer that discards what it is given, and the process's resident memory, for benchmarks
// of downloads that must hold one chunk at a time whatever the file's size.

#include <fstream>
#include <streambuf>
#include <string>

namespace bench_support {

class Discarding : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return c; }
};

// Peak resident memory in KiB since the last reset (VmHWM); -1 when it cannot be read.
inline long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// Resident memory in KiB now (VmRSS); -1 when it cannot be read.
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// Starts the peak over from the memory resident now.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench_support
