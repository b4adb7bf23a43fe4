#pragma once

#include <filesystem>
#include <string>

namespace quillon_test {

// A fresh, empty folder under the system temporary folder, removed with everything in it when
// the object goes. Each object gets its own folder, so tests may run in parallel.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as text.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

}  // namespace quillon_test
