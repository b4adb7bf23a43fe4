#pragma once
// Folders and files laid out for the tests of what the application folder's owner makes, moves and removes.

#include <filesystem>
#include <fstream>
#include <string>

namespace frame_test {

// A one-byte file at `path`, with its missing folders.
inline void plantFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A session storage of `sessions` session folders named 0, 1, ..., each with two files, one a level down.
inline void plantStorage(const std::filesystem::path& folder, int sessions) {
    for (int i = 0; i < sessions; ++i) {
        plantFile(folder / std::to_string(i) / "report.xml");
        plantFile(folder / std::to_string(i) / "inner" / "chart.png");
    }
}

}  // namespace frame_test
