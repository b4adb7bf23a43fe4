// A start's looks at the others' locks beside many processes that each hold a flock on a folder of their own, on
// the file system its folders lie on, as other programs do: what those looks cost a start.
#include "tests/support/SessionOptions.h"
#include "tests/support/TempDirectory.h"

#include "appfolder/ApplicationFolderOwner.h"
#include "cctool/UniqueFd.h"
#include "frame/TextConversion.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Child processes, each holding a flock on a folder of its own in `parent` until the object's end.
class FlockHolders {
public:
    FlockHolders(const std::filesystem::path& parent, int count) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        cctool::UniqueFd readEnd(ends[0]);
        release_.reset(ends[1]);
        for (int i = 0; i < count; ++i) {
            const std::filesystem::path folder = parent / ("held-" + std::to_string(i));
            std::filesystem::create_directories(folder);
            const pid_t pid = ::fork();
            if (pid == 0) {
                release_.reset();
                const cctool::UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                char byte = 0;
                if (held && ::flock(held.get(), LOCK_EX) == 0) {
                    [[maybe_unused]] const ssize_t got = ::read(readEnd.get(), &byte, 1);
                }
                ::_exit(0);
            }
            children_.push_back(pid);
        }
    }
    ~FlockHolders() {
        release_.reset();  // each child reads the end and lets go
        for (const pid_t child : children_) {
            ::waitpid(child, nullptr, 0);
        }
    }
    FlockHolders(const FlockHolders&) = delete;
    FlockHolders& operator=(const FlockHolders&) = delete;

private:
    cctool::UniqueFd release_;
    std::vector<pid_t> children_;
};

// One start and stop of the application folder's owner beside state.range(0) processes holding a flock each.
void BM_StartBesideFlockHolders(benchmark::State& state) {
    quillon_test::TempDirectory folder;
    const FlockHolders holders(folder.path() / "others", static_cast<int>(state.range(0)));
    quillon_test::SessionOptions options;
    options.applicationFolder = toWide((folder.path() / "Quillon").string());
    for (auto _ : state) {
        const cgictl::ApplicationFolderOwner owner(options);
        benchmark::DoNotOptimize(owner.applicationFolderFd());
    }
}
BENCHMARK(BM_StartBesideFlockHolders)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
