#pragma once
// One browser tab of the soak: a kept connection through HAProxy, the session cookie, and the values
// earlier answers gave; it runs the closing suite's rows one by one, collecting and checking each
// answer as the suite does, and counts what it did in a Tally. Not thread-safe: one per thread.

#include "HttpConnection.h"
#include "SuiteAnswers.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillon_bench {

// What sessions did: completed actions, requests, failed ones (with the first faults), answers refused
// while every transfer slot was taken, rows passed by, and the time each action took.
struct Tally {
    long actions = 0;
    long requests = 0;
    long failed = 0;
    long transfersRefused = 0;
    long passed = 0;
    std::map<std::string, long> failedBy;
    std::map<std::string, double> secondsBy;
    std::vector<std::string> firstFaults;

    void fault(const std::string& action, const std::string& what);
    void add(const Tally& other);
};

class Session {
public:
    // Connects to HAProxy on 127.0.0.1:`port`; `password` is the sample accounts' (@PASSWORD@).
    Session(int port, const std::string& password);

    // Raises std::runtime_error when the login sets no session cookie or the transport fails.
    void login(const std::string& user);
    void logout();

    // Sends the row, collects its answer, checks it and keeps its values. A row needing a value that
    // only a row passed by would have given is passed by too.
    void run(const SuiteRow& row, Tally& tally);
    // Counts the row as passed by, not sent.
    void passBy(const SuiteRow& row, Tally& tally);

private:
    void keep(const std::string& key, const std::string& value, const SuiteRow& row, Tally& tally);
    HttpAnswer send(const std::string& data, const std::string& agent);
    // The final answer, polling a pending one as the browser does (each poll with `poll` added): at
    // once, then less and less often, for at most 20 s.
    HttpAnswer collect(const std::string& action, const std::string& data, const std::string& poll,
                       const std::string& agent, Tally& tally);
    // A row that keeps values is sent again until they are there (a package is published in the
    // background).
    HttpAnswer collectKeeping(const SuiteRow& row, const std::string& data, const std::string& poll, Tally& tally);

    int m_port;
    std::unique_ptr<HttpConnection> m_connection;
    std::string m_cookie;
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_passedKeys;
};

}  // namespace quillon_bench
