/*
 * Takes a snapshot of a process and of a folder tree, and prints it as one line. The process
 * figures come from Linux's /proc, the folder figures from a recursive walk that adds up file
 * sizes. Nothing is kept between calls.
 */
#include "SoakFootprint.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace quillon_bench {

namespace {

namespace fs = std::filesystem;

// The colon in the match keeps a longer field name with the same beginning from being taken. For
// "VmRSS:   1234 kB" atol skips the blanks and stops at the unit, giving 1234.
long statusValue(const std::string& pid, const std::string& name) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return -1;
}

long entriesIn(const fs::path& folder) {
    std::error_code error;
    const fs::directory_iterator entries(folder, error);
    return error ? -1 : static_cast<long>(std::distance(fs::begin(entries), fs::end(entries)));
}

}  // namespace

Footprint footprintOf(const std::string& pid, const std::string& data) {
    Footprint print;
    print.rssKb = statusValue(pid, "VmRSS");
    print.threads = statusValue(pid, "Threads");
    print.openFiles = entriesIn("/proc/" + pid + "/fd");
    std::error_code error;
    std::uintmax_t bytes = 0;
    // An error ends the walk without throwing, so the counts cover what was reached until then; a
    // folder that cannot be opened gives zeros, not -1.
    for (fs::recursive_directory_iterator it(data, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            ++print.dataFiles;
            const std::uintmax_t size = it->file_size(sizeError);
            // A file that disappears between these calls may still be counted, but adds no bytes.
            bytes += sizeError ? 0 : size;
        }
    }
    // The division comes after the sum, so small files are not each rounded down: three of 700
    // bytes make 2 kB.
    print.dataKb = static_cast<long>(bytes / 1024);
    return print;
}

void printFootprint(const char* when, double seconds, const Footprint& print) {
    std::cerr << "soak " << when << " at " << static_cast<long>(seconds) << " s: rss " << print.rssKb << " kB, threads "
              << print.threads << ", open files " << print.openFiles << ", data files " << print.dataFiles << " ("
              << print.dataKb << " kB)" << std::endl;
}

}  // namespace quillon_bench
