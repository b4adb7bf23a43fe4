// The stop of the real process with nothing in flight, as its service unit's stop or a restart meets it: quillon runs
// as the service (20 handler threads, the embedded administration server, no session, no connection), idle for a
// moment after it listens, then takes SIGTERM; the time is from the signal to the process's exit, as its parent
// sees it. The start is not timed.
//
// The program run is the quillon of this build, or the one BENCH_QUILLON names (to set another build's figure
// beside this one's).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cctool/UniqueFd.h"
#include "tests/support/TempDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Long enough for the start's own work (the stale storage's removal, the pool's clients) to be over.
constexpr std::chrono::milliseconds kIdleBeforeTheStop{500};
constexpr std::chrono::seconds kMostStart{30};

std::string quillonProgram() {
    const char* other = std::getenv("BENCH_QUILLON");
    return other != nullptr && *other != '\0' ? other : QUILLON_PROGRAM;
}

// A loopback port nobody listens on now.
int freePort() {
    const cctool::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    return bound ? ntohs(address.sin_port) : 0;
}

// One quillon run as its service unit runs it, in a data root of its own; killed if it is still running at the end.
class QuillonProcess {
public:
    explicit QuillonProcess(const fs::path& root) : root_(root) {
        const std::string program = quillonProgram();
        const std::vector<std::string> arguments = {program, "--Listen=localhost:" + std::to_string(freePort()),
                                                    "--TotalChilds=20", "--ServerAddr=localhost", "--ServerPort=13000"};
        const std::vector<std::string> environment = {"QUILLON_DATA_ROOT=" + root.string(),
                                                      "QUILLON_SETTINGS=" + (root / "none.conf").string(),
                                                      "INVOCATION_ID=bench", "PATH=/usr/bin:/bin"};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string output = (root / "quillon.out").string();
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv = pointersTo(arguments);
        std::vector<char*> envp = pointersTo(environment);
        if (::posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&files);
    }
    ~QuillonProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QuillonProcess(const QuillonProcess&) = delete;
    QuillonProcess& operator=(const QuillonProcess&) = delete;

    // Whether it came to listen (it writes its certificate once it does) and is still running.
    bool listens() {
        const fs::path certificate = root_ / "CorvaneLab" / "Quillon" / "fastcgi-cert.pem";
        const Clock::time_point until = Clock::now() + kMostStart;
        while (pid_ > 0 && Clock::now() < until) {
            std::error_code error;
            if (fs::file_size(certificate, error) > 0 && !error) {
                return running();
            }
            if (!running()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Sends SIGTERM and waits for the exit; its duration, or nothing when the process did not end well.
    std::optional<Clock::duration> stop() {
        const Clock::time_point signalled = Clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        const Clock::duration took = Clock::now() - signalled;
        pid_ = -1;
        if (ended <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        return took;
    }

private:
    static std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
        std::vector<char*> pointers;
        for (const std::string& text : texts) {
            pointers.push_back(const_cast<char*>(text.c_str()));
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    const fs::path root_;
    pid_t pid_ = -1;
};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// state.range(0) stops, each of a process of its own; the time reported is their mean, the counters their spread.
void BM_IdleStop(benchmark::State& state) {
    const auto stops = static_cast<int>(state.range(0));
    std::vector<double> taken;
    for (auto _ : state) {
        taken.clear();
        for (int i = 0; i < stops; ++i) {
            const quillon_test::TempDirectory root;
            QuillonProcess quillon(root.path());
            if (!quillon.listens()) {
                const std::string said = quillon_test::readFile(root.path() / "quillon.out");
                state.SkipWithError((quillonProgram() + " did not start: " + said.substr(0, 500)).c_str());
                return;
            }
            std::this_thread::sleep_for(kIdleBeforeTheStop);
            const std::optional<Clock::duration> took = quillon.stop();
            if (!took) {
                state.SkipWithError("quillon did not end well at SIGTERM");
                return;
            }
            taken.push_back(seconds(*took));
        }
        double total = 0;
        for (const double one : taken) total += one;
        state.SetIterationTime(total / stops);
    }
    state.counters["fastest_s"] = *std::min_element(taken.begin(), taken.end());
    state.counters["slowest_s"] = *std::max_element(taken.begin(), taken.end());
}
// The single stop is the smoke run's (see CMakeLists.txt); the ten the figure is taken from.
BENCHMARK(BM_IdleStop)
    ->ArgName("stops")
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
