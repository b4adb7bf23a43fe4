// Answers held whole for their poll, measured from outside through HAProxy: logged-in sessions each ask BENCH_ASKS
// times for a large package ("getPackageData") and collect nothing until quillon's resident memory has settled.
// Then, in the first round, every answer is collected; in the second, the sessions log out with theirs uncollected.
// Reported: the bytes held (the answers that came whole), quillon's resident memory over its start while they were
// held and that less the held bytes, and its memory over its start once they were collected or dropped.
// The asks go in waves, every session's first, then once memory has settled every session's second, so that both
// rounds hold the same answers: only the first round's are counted, and a second round holding one answer more
// would show as that answer's bytes over what is held.
// The memory check: held answers take their own bytes plus at most 64 MiB, and once they have gone memory is back
// within 64 MiB of its start; a run outside it ends in an error naming the figure.
//
// Needs a running stack; bench/commands/run-held-bench.sh starts one with a large package and passes
// QUILLON_BENCH_PORT, QUILLON_BENCH_PASSWORD, QUILLON_BENCH_PID and QUILLON_BENCH_PACKAGE_BYTES.
// BENCH_SESSIONS (default 6) and BENCH_ASKS (default 2) shape the run.

#include "HttpConnection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon_bench {
namespace {

constexpr char kPath[] = "/cgi-bin/tbvwc";
constexpr char kAsk[] = "action=getPackageData&TQPKG_EXECID=202";
// The package is named for the browser that asks.
constexpr char kBrowser[] = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0\r\n";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMarginMiB = 64;

long envLong(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

// VmRSS of the process, in bytes.
double residentBytes(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    throw std::runtime_error("quillon's memory cannot be read");
}

// The resident memory once it has stopped changing (by less than 1 MiB over two seconds): the answers asked for are
// made, or refused. Gives up after two minutes and returns what it reads then.
double settledResident(const std::string& pid) {
    std::vector<double> recent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        recent.push_back(residentBytes(pid));
        if (recent.size() > 8) recent.erase(recent.begin());
        const auto [low, high] = std::minmax_element(recent.begin(), recent.end());
        if (recent.size() == 8 && *high - *low < kMiB) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return residentBytes(pid);
}

std::string actionIdOf(const std::string& body) {
    const std::string key = "\"action_id\" : \"";
    const std::size_t start = body.size() < 1024 ? body.find(key) : std::string::npos;
    if (start == std::string::npos) return std::string();
    return body.substr(start + key.size(), body.find('"', start + key.size()) - start - key.size());
}

struct Session {
    std::unique_ptr<HttpConnection> connection;
    std::string cookie;
    std::vector<std::string> ids;
};

std::vector<Session> logIn(int port, const std::string& password, long count) {
    std::vector<Session> sessions(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        Session& session = sessions[i];
        session.connection = std::make_unique<HttpConnection>("127.0.0.1", port);
        const std::string user = i % 2 == 0 ? "admin" : "operator";
        const HttpAnswer login =
            session.connection->post(kPath, "action=userLogin&username=" + user + "&password=" + password, "");
        const std::string line = headerValue(login.head, "set-cookie");
        const std::size_t start = line.find("SID=");
        if (start == std::string::npos) throw std::runtime_error("the login set no cookie: " + login.body);
        session.cookie = line.substr(start, line.find(';', start) - start);
    }
    return sessions;
}

// Each wave's answers are made, or refused, before the next wave asks; returns the resident memory then.
double ask(std::vector<Session>& sessions, long asks, const std::string& pid) {
    double resident = 0;
    for (long i = 0; i < asks; ++i) {
        for (Session& session : sessions) {
            const std::string id = actionIdOf(session.connection->post(kPath, kAsk, session.cookie, kBrowser).body);
            if (id.empty()) throw std::runtime_error("getPackageData was not admitted");
            session.ids.push_back(id);
        }
        resident = settledResident(pid);
    }
    return resident;
}

// Collects every answer; returns how many came whole.
long collect(std::vector<Session>& sessions, std::size_t packageBytes) {
    long whole = 0;
    for (Session& session : sessions) {
        for (const std::string& id : session.ids) {
            for (std::string pending = id; !pending.empty();) {
                const HttpAnswer answer = session.connection->post(kPath, std::string(kAsk) + "&action_id=" + pending,
                                                                   session.cookie, kBrowser);
                pending = actionIdOf(answer.body);
                if (pending.empty()) whole += answer.body.size() == packageBytes ? 1 : 0;
            }
        }
    }
    return whole;
}

void logOut(std::vector<Session>& sessions) {
    for (Session& session : sessions) session.connection->post(kPath, "action=userLogout", session.cookie);
}

void BM_HeldAnswersMemory(benchmark::State& state) {
    const int port = static_cast<int>(envLong("QUILLON_BENCH_PORT", 0));
    const char* password = std::getenv("QUILLON_BENCH_PASSWORD");
    const char* pid = std::getenv("QUILLON_BENCH_PID");
    const auto packageBytes = static_cast<std::size_t>(envLong("QUILLON_BENCH_PACKAGE_BYTES", 0));
    if (port == 0 || password == nullptr || pid == nullptr || packageBytes == 0) {
        state.SkipWithError(
            "start it with bench/commands/run-held-bench.sh (QUILLON_BENCH_PORT, QUILLON_BENCH_PASSWORD, "
            "QUILLON_BENCH_PID, QUILLON_BENCH_PACKAGE_BYTES)");
        return;
    }
    const long sessionCount = std::max(1L, envLong("BENCH_SESSIONS", 6));
    const long asks = std::max(1L, envLong("BENCH_ASKS", 2));
    for (auto _ : state) {
        try {
            const double start = settledResident(pid);
            // First round: held, then collected.
            std::vector<Session> sessions = logIn(port, password, sessionCount);
            const double heldCollected = ask(sessions, asks, pid);
            const double held = double(collect(sessions, packageBytes)) * double(packageBytes);
            logOut(sessions);
            const double afterCollected = settledResident(pid);
            // Second round: held, then dropped with the sessions.
            sessions = logIn(port, password, sessionCount);
            const double heldDropped = ask(sessions, asks, pid);
            logOut(sessions);
            const double afterDropped = settledResident(pid);

            const double overHeld = (std::max(heldCollected, heldDropped) - start - held) / kMiB;
            const double back = (std::max(afterCollected, afterDropped) - start) / kMiB;
            state.counters["start_MiB"] = start / kMiB;
            state.counters["held_MiB"] = held / kMiB;
            state.counters["rss_held_MiB"] = std::max(heldCollected, heldDropped) / kMiB;
            state.counters["over_held_MiB"] = overHeld;
            state.counters["after_collected_MiB"] = afterCollected / kMiB;
            state.counters["after_dropped_MiB"] = afterDropped / kMiB;
            // Shown whatever the check says: an error hides the counters.
            std::cerr << "held answers: start " << int(start / kMiB) << " MiB, held " << int(held / kMiB)
                      << " MiB, resident while held " << int(heldCollected / kMiB) << " MiB (collected round), "
                      << int(heldDropped / kMiB) << " MiB (dropped round), after collecting "
                      << int(afterCollected / kMiB) << " MiB, after logging out " << int(afterDropped / kMiB)
                      << " MiB\n";
            if (held == 0) {
                state.SkipWithError("no answer was held whole");
            } else if (overHeld > kMarginMiB) {
                state.SkipWithError(("held answers took " + std::to_string(int(overHeld)) +
                                     " MiB more than their own bytes (64 MiB allowed)")
                                        .c_str());
            } else if (back > kMarginMiB) {
                state.SkipWithError(("memory stayed " + std::to_string(int(back)) +
                                     " MiB over its start once the answers had gone (64 MiB allowed)")
                                        .c_str());
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_HeldAnswersMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillon_bench
