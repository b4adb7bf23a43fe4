// A soak through HAProxy: logged-in sessions, each on its own kept connection and thread, cycle
// through the closing suite's rows (read from its rows file, so the soak follows the suite) until
// the deadline, each answer collected and checked as the suite does. Reported: completed actions
// per second over all sessions, failed requests (an HTTP error, a transport failure, an answer not
// of the row's kind), answers refused because every transfer slot was taken (the transfer share at
// work: counted apart, no failure), and quillon's resident memory after the logins, at the middle
// and at the end; a timeline of its memory, threads, open files and data folder goes to stderr.
//
// Needs a running stack; bench/commands/run-soak.sh starts one on loopback and passes
// QUILLON_BENCH_PORT, QUILLON_BENCH_PASSWORD, QUILLON_BENCH_PID (quillon's process),
// QUILLON_BENCH_DATA (its data root) and QUILLON_BENCH_ROWS (the rows file).
// BENCH_SESSIONS (default 20) and BENCH_SECONDS (default 600) bound the run.

#include "SoakFootprint.h"
#include "SoakSession.h"
#include "SuiteAnswers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon_bench {
namespace {

using Clock = std::chrono::steady_clock;
// Rows a running session cannot repeat: they end or change the session (or need a stack of their
// own), or remove sample data that other rows read and that no action puts back (run twice, they
// answer an error). The rows of a second browser are left out too: it logs in and out around them.
const std::set<std::string> kLeftOut = {"userLogin",  "userLogout",   "kerberosLogin", "changePassword",
                                        "removeHost", "deleteDevice", "deleteTaskId"};

// Stretches of the cycle that act on one object the whole server shares: one session at a time runs
// them (stretches that only read the object may run together), so that no session changes the
// object under another's feet.
struct Stretch {
    const char* first;
    const char* last;
    const char* object;
    bool readsOnly;
};
const Stretch kStretches[] = {
    // Each session adds a policy to group 3, then reads back, changes and deletes the first one listed.
    {"addPolicy", "deletePolicy", "group 3's policies", false},
    // A package has one link: another session's drop would take the file away.
    {"publishPackage", "dropPublishedPackage", "published packages", false},
    // The deployment task of product 2: deleted between the listing of tasks and their reading, it
    // fails the reading.
    {"getCountInstallingHosts", "getNotInstallingHosts", "deployment task", true},
    {"deploymentHosts", "deleteTask", "deployment task", false},
    // The one e-mail report task: deleted between its lookup and its reading, it fails the reading.
    {"updateTaskReport", "deleteTaskReport", "e-mail report task", false},
};

// The server runs one PDF export at a time, each taking 5 s at least: one session at a time sends
// these rows and the others pass them by meanwhile, so that the exports run back to back without
// queueing every session behind them.
const std::set<std::string> kOneExportAtATime = {"createPDFReport", "exportReport", "createReportPDF", "exportPDF"};

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rows a session cycles through, and the stretches of them that share a lock.
struct Cycle {
    struct Section {
        std::size_t first;
        std::size_t last;
        std::shared_mutex* lock;
        bool readsOnly;
    };
    std::vector<SuiteRow> rows;
    std::vector<Section> sections;
    std::map<std::string, std::unique_ptr<std::shared_mutex>> locks;
    std::unique_ptr<std::mutex> exportTurn = std::make_unique<std::mutex>();

    const Section* opening(std::size_t index) const {
        for (const Section& section : sections) {
            if (section.first == index) {
                return &section;
            }
        }
        return nullptr;
    }
};

std::optional<std::size_t> indexOf(const std::vector<SuiteRow>& rows, const std::string& action, std::size_t from) {
    for (std::size_t i = from; i < rows.size(); ++i) {
        if (rows[i].action == action) {
            return i;
        }
    }
    return std::nullopt;
}

Cycle cycleOf(std::vector<SuiteRow> suite) {
    Cycle cycle;
    for (SuiteRow& row : suite) {
        if (kLeftOut.count(row.action) == 0 && row.kind != "negotiate" && row.session.empty()) {
            cycle.rows.push_back(std::move(row));
        }
    }
    for (const Stretch& stretch : kStretches) {
        const std::optional<std::size_t> first = indexOf(cycle.rows, stretch.first, 0);
        const std::optional<std::size_t> last = first ? indexOf(cycle.rows, stretch.last, *first) : std::nullopt;
        if (!last) {
            continue;
        }
        for (const Cycle::Section& other : cycle.sections) {
            if (*first <= other.last && other.first <= *last) {
                throw std::runtime_error(std::string("the stretch from ") + stretch.first + " overlaps another");
            }
        }
        std::unique_ptr<std::shared_mutex>& lock = cycle.locks[stretch.object];
        if (!lock) {
            lock = std::make_unique<std::shared_mutex>();
        }
        cycle.sections.push_back({*first, *last, lock.get(), stretch.readsOnly});
    }
    return cycle;
}

// The rows in order until the deadline; a stretch once begun is run to its end.
void cycleUntil(Session& session, const Cycle& cycle, Clock::time_point deadline, Tally& tally) {
    std::unique_lock<std::shared_mutex> alone;
    std::shared_lock<std::shared_mutex> together;
    const Cycle::Section* inside = nullptr;
    for (std::size_t i = 0;; i = (i + 1) % cycle.rows.size()) {
        if (!inside && Clock::now() >= deadline) {
            return;
        }
        if (!inside && (inside = cycle.opening(i)) != nullptr) {
            if (inside->readsOnly) {
                together = std::shared_lock<std::shared_mutex>(*inside->lock);
            } else {
                alone = std::unique_lock<std::shared_mutex>(*inside->lock);
            }
        }
        const SuiteRow& row = cycle.rows[i];
        if (kOneExportAtATime.count(row.action) != 0) {
            const std::unique_lock<std::mutex> turn(*cycle.exportTurn, std::try_to_lock);
            turn ? session.run(row, tally) : session.passBy(row, tally);
        } else {
            session.run(row, tally);
        }
        if (inside && i == inside->last) {
            alone = std::unique_lock<std::shared_mutex>();
            together = std::shared_lock<std::shared_mutex>();
            inside = nullptr;
        }
    }
}

// Counts the sessions that logged in (or failed to) and holds them until the soak starts.
class StartLine {
public:
    void arrive() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_arrived;
        m_changed.notify_all();
    }
    void waitForAll(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_arrived >= count; });
    }
    void open(Clock::time_point deadline) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_deadline = deadline;
        m_changed.notify_all();
    }
    Clock::time_point waitForStart() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_deadline.has_value(); });
        return *m_deadline;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    std::optional<Clock::time_point> m_deadline;
};

// The actions that took the sessions' time, the slowest first.
void printSlowest(const std::map<std::string, double>& secondsBy) {
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [action, seconds] : secondsBy) {
        slowest.emplace_back(seconds, action);
    }
    std::sort(slowest.rbegin(), slowest.rend());
    slowest.resize(std::min<std::size_t>(slowest.size(), 8));
    std::cerr << "most time (s, all sessions):";
    for (const auto& [seconds, action] : slowest) {
        std::cerr << " " << action << " " << static_cast<long>(seconds);
    }
    std::cerr << std::endl;
}

struct Setup {
    int port = 0;
    std::string password;
    std::string pid;
    std::string data;
    std::string rows;
};

void BM_Soak(benchmark::State& state) {
    Setup setup{envInt("QUILLON_BENCH_PORT", 0), envText("QUILLON_BENCH_PASSWORD"), envText("QUILLON_BENCH_PID"),
                envText("QUILLON_BENCH_DATA"), envText("QUILLON_BENCH_ROWS")};
    if (setup.port == 0 || setup.password.empty() || setup.pid.empty() || setup.rows.empty()) {
        state.SkipWithError("start it with bench/commands/run-soak.sh");
        return;
    }
    const int sessions = std::max(1, envInt("BENCH_SESSIONS", 20));
    const int seconds = std::max(2, envInt("BENCH_SECONDS", 600));
    Cycle cycle;
    try {
        cycle = cycleOf(quillon_test::readSuiteRows(setup.rows));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (cycle.rows.empty()) {
        state.SkipWithError(("no row to cycle through in " + setup.rows).c_str());
        return;
    }
    for (auto _ : state) {
        Tally total;
        std::vector<std::string> errors;
        std::mutex lock;
        StartLine start;
        std::vector<std::thread> threads;
        for (int i = 0; i < sessions; ++i) {
            // Half the sessions as each sample account, so that no single user holds them all.
            const std::string user = i % 2 == 0 ? "admin" : "operator";
            threads.emplace_back([&, user] {
                Tally tally;
                bool arrived = false;
                try {
                    Session session(setup.port, setup.password);
                    session.login(user);
                    start.arrive();
                    arrived = true;
                    cycleUntil(session, cycle, start.waitForStart(), tally);
                    session.logout();
                } catch (const std::exception& e) {
                    if (!arrived) {
                        start.arrive();
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    errors.push_back(e.what());
                }
                std::lock_guard<std::mutex> guard(lock);
                total.add(tally);
            });
        }
        start.waitForAll(sessions);
        const Footprint first = footprintOf(setup.pid, setup.data);
        const Clock::time_point begin = Clock::now();
        const Clock::time_point deadline = begin + std::chrono::seconds(seconds);
        start.open(deadline);
        printFootprint("start", 0, first);
        Footprint middle;
        for (int tenth = 1; tenth <= 10; ++tenth) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(seconds * 100 * tenth));
            const Footprint now = footprintOf(setup.pid, setup.data);
            printFootprint(tenth == 10 ? "end" : "run", seconds * tenth / 10.0, now);
            middle = tenth == 5 ? now : middle;
            if (tenth == 10) {
                state.counters["rss_end_kB"] = now.rssKb;
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        printFootprint("after logout", elapsed, footprintOf(setup.pid, setup.data));
        if (!errors.empty()) {
            state.SkipWithError(("a session failed: " + errors.front()).c_str());
            return;
        }
        for (const auto& [action, count] : total.failedBy) {
            std::cerr << "failed " << action << ": " << count << std::endl;
        }
        printSlowest(total.secondsBy);
        for (const std::string& fault : total.firstFaults) {
            std::cerr << "first faults: " << fault << std::endl;
        }
        state.counters["sessions"] = sessions;
        state.counters["cycle_rows"] = static_cast<double>(cycle.rows.size());
        state.counters["actions_per_s"] = total.actions / elapsed;
        state.counters["requests_per_s"] = total.requests / elapsed;
        state.counters["failed"] = static_cast<double>(total.failed);
        state.counters["transfers_refused"] = static_cast<double>(total.transfersRefused);
        state.counters["passed_by"] = static_cast<double>(total.passed);
        state.counters["rss_start_kB"] = first.rssKb;
        state.counters["rss_mid_kB"] = middle.rssKb;
    }
}

BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillon_bench
