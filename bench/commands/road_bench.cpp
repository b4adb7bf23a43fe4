// The main road through HAProxy, measured from outside: logged-in sessions, each on one kept
// connection, run an action again and again; an asynchronous action ("getHosts") is answered
// with an action id and polled until its result comes. Reported per action: completed actions
// per second over all sessions and the 99th percentile of the time from the first request to the
// collected result.
//
// Needs a running stack; bench/commands/run-bench.sh starts one on loopback and passes
// QUILLON_BENCH_PORT (HAProxy's port) and QUILLON_BENCH_PASSWORD (the sample accounts' password).
// BENCH_SESSIONS (default 20) and BENCH_SECONDS (per action, default 5) bound the run.

#include "HttpConnection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon_bench {
namespace {

using Clock = std::chrono::steady_clock;

const char kPath[] = "/cgi-bin/tbvwc";

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::string sidCookie(const HttpAnswer& answer) {
    const std::string line = headerValue(answer.head, "set-cookie");
    const std::size_t start = line.find("SID=");
    if (start == std::string::npos) {
        throw std::runtime_error("the login set no cookie: " + answer.body);
    }
    return line.substr(start, line.find(';', start) - start);
}

std::string actionIdOf(const std::string& body) {
    const std::string key = "\"action_id\" : \"";
    const std::size_t start = body.find(key);
    if (start == std::string::npos) {
        return std::string();
    }
    return body.substr(start + key.size(), body.find('"', start + key.size()) - start - key.size());
}

struct Outcome {
    std::vector<double> latenciesMs;
    long failures = 0;
    long requests = 0;
    std::string firstFailure;
};

// One session: login, then `form` again and again until `deadline`, polling pending answers.
void runSession(int port, const std::string& password, const std::string& user, const std::string& action,
                const std::string& form, Clock::time_point deadline, Outcome& outcome, std::mutex& lock) {
    HttpConnection connection("127.0.0.1", port);
    const HttpAnswer login = connection.post(kPath, "action=userLogin&username=" + user + "&password=" + password, "");
    const std::string cookie = sidCookie(login);
    std::vector<double> latencies;
    long failures = 0;
    long requests = 0;
    std::string firstFailure;
    while (Clock::now() < deadline) {
        const Clock::time_point started = Clock::now();
        HttpAnswer answer = connection.post(kPath, form, cookie);
        ++requests;
        for (std::string id = actionIdOf(answer.body); !id.empty(); id = actionIdOf(answer.body)) {
            answer = connection.post(kPath, "action=" + action + "&action_id=" + id, cookie);
            ++requests;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (answer.status == 200 && answer.body.find("\"error\"") == std::string::npos) {
            latencies.push_back(ms);
        } else {
            if (failures++ == 0) {
                firstFailure = answer.body.substr(0, 200);
            }
        }
    }
    connection.post(kPath, "action=userLogout", cookie);
    std::lock_guard<std::mutex> guard(lock);
    outcome.latenciesMs.insert(outcome.latenciesMs.end(), latencies.begin(), latencies.end());
    outcome.failures += failures;
    outcome.requests += requests;
    if (outcome.firstFailure.empty()) {
        outcome.firstFailure = firstFailure;
    }
}

void driveSessions(benchmark::State& state, const std::string& action, const std::string& form) {
    const int port = envInt("QUILLON_BENCH_PORT", 0);
    const char* password = std::getenv("QUILLON_BENCH_PASSWORD");
    if (port == 0 || password == nullptr) {
        state.SkipWithError("start it with bench/commands/run-bench.sh (QUILLON_BENCH_PORT, QUILLON_BENCH_PASSWORD)");
        return;
    }
    const int sessions = std::max(1, envInt("BENCH_SESSIONS", 20));
    const int seconds = std::clamp(envInt("BENCH_SECONDS", 5), 1, 120);
    for (auto _ : state) {
        Outcome outcome;
        std::mutex lock;
        std::vector<std::string> errors;
        std::vector<std::thread> threads;
        const Clock::time_point begin = Clock::now();
        const Clock::time_point deadline = begin + std::chrono::seconds(seconds);
        for (int i = 0; i < sessions; ++i) {
            // Half the sessions as each sample account, so that no single user holds them all.
            const std::string user = i % 2 == 0 ? "admin" : "operator";
            threads.emplace_back([&, user] {
                try {
                    runSession(port, password, user, action, form, deadline, outcome, lock);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> guard(lock);
                    errors.push_back(e.what());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        if (!errors.empty()) {
            state.SkipWithError(("a session failed: " + errors.front()).c_str());
            return;
        }
        std::vector<double>& latencies = outcome.latenciesMs;
        std::sort(latencies.begin(), latencies.end());
        const auto percentile = [&](double p) {
            return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
        };
        state.counters["sessions"] = sessions;
        state.counters["actions_per_s"] = latencies.size() / elapsed;
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["failed"] = static_cast<double>(outcome.failures);
        state.counters["requests_per_action"] =
            static_cast<double>(outcome.requests) / static_cast<double>(std::max<size_t>(1, latencies.size()));
        if (outcome.failures != 0) {
            state.SetLabel("first failure: " + outcome.firstFailure);
        }
    }
}

void BM_GetHostsPolled(benchmark::State& state) {
    driveSessions(state, "getHosts", "action=getHosts&id=-1&sortBy=TQHST_WKS_HOSTNAME&sortOrder=0&page=1&pageSize=100");
}

void BM_GetUserName(benchmark::State& state) { driveSessions(state, "getUserName", "action=getUserName"); }

BENCHMARK(BM_GetHostsPolled)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUserName)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon_bench
