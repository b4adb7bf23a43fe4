#pragma once
// What the soak watches of quillon: its process (read from /proc) and its data folder. Thread-safe.

#include <string>

namespace quillon_bench {

struct Footprint {
    long rssKb = 0;
    long threads = 0;
    long openFiles = 0;
    long dataFiles = 0;
    long dataKb = 0;
};

// The resident memory, threads and open files of the process `pid`, and the regular files under
// `data` with their total size; -1 for a process value that cannot be read.
Footprint footprintOf(const std::string& pid, const std::string& data);

// One line on stderr: "soak <when> at <seconds> s: rss <kB> kB, threads ..., open files ..., data files ...".
void printFootprint(const char* when, double seconds, const Footprint& print);

}  // namespace quillon_bench
