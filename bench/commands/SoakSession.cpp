/*
 * Plays suite rows against the server as one logged-in client and records the outcome in a Tally.
 * For each row, run fills in the form, and collectKeeping, collect and send carry it out: send
 * makes one request, collect polls until the answer is final, and collectKeeping repeats the whole
 * until the wanted values appear. Values found go into m_values, from which later rows are filled,
 * so the order of the rows matters. Keys that were deliberately not obtained go into m_passedKeys,
 * so that rows depending on them are skipped instead of counted as failed.
 */
#include "SoakSession.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace quillon_bench {

namespace {

using Clock = std::chrono::steady_clock;

const char kPath[] = "/cgi-bin/tbvwc";
const char kBrowser[] = "Mozilla/5.0 Chrome/120";

// An @NAME@ left in a row's form: no earlier answer gave the value.
const std::regex kUnfilled("@[A-Za-z_]+@");

}  // namespace

// Counts faults, not rows: one row can add a fault for its answer and another for each value it
// fails to give. Only the first ten texts are stored, but the counters go on.
void Tally::fault(const std::string& action, const std::string& what) {
    ++failed;
    ++failedBy[action];
    if (firstFaults.size() < 10) {
        firstFaults.push_back(action + ": " + what.substr(0, 300));
    }
}

void Tally::add(const Tally& other) {
    actions += other.actions;
    requests += other.requests;
    failed += other.failed;
    transfersRefused += other.transfersRefused;
    passed += other.passed;
    for (const auto& [action, count] : other.failedBy) {
        failedBy[action] += count;
    }
    for (const auto& [action, seconds] : other.secondsBy) {
        secondsBy[action] += seconds;
    }
    // The list is topped up to ten in the order tallies are added: with 7 held and 6 offered, 3
    // are taken.
    for (const std::string& fault : other.firstFaults) {
        if (firstFaults.size() < 10) {
            firstFaults.push_back(fault);
        }
    }
}

// No connection is opened here; the first send does that. The password sits among the kept values
// so that rows can be filled with it.
Session::Session(int port, const std::string& password) : m_port(port) { m_values["PASSWORD"] = password; }

void Session::login(const std::string& user) {
    const HttpAnswer answer = send("action=userLogin&username=" + user + "&password=" + m_values["PASSWORD"], kBrowser);
    if (m_cookie.empty()) {
        throw std::runtime_error("the login set no cookie: " + answer.body.substr(0, 200));
    }
}

void Session::logout() { send("action=userLogout", kBrowser); }

void Session::run(const SuiteRow& row, Tally& tally) {
    const std::string data = formData(row, m_values);
    const std::string poll = filled(row.poll, m_values);
    const std::string unwanted = filled(row.unwanted, m_values);
    std::smatch unfilled;
    // The match refers into this string, so it must be a named one that outlives the search. The
    // unwanted text is included because it has to be filled in too, though it is never sent.
    const std::string sent = data + poll + unwanted;
    if (std::regex_search(sent, unfilled, kUnfilled)) {
        // The first and last characters are the @ signs: "@package_id@" has 12 characters, and the
        // 10 from position 1 are the key.
        if (m_passedKeys.count(unfilled.str().substr(1, unfilled.length() - 2)) != 0) {
            passBy(row, tally);
        } else {
            tally.fault(row.action, "a value no earlier answer gave: " + sent);
        }
        return;
    }
    const Clock::time_point started = Clock::now();
    try {
        const HttpAnswer answer = collectKeeping(row, data, poll, tally);
        ++tally.actions;
        // The time covers polls, repeated sends and the pauses between them. An action that throws
        // adds neither time nor a completed action.
        tally.secondsBy[row.action] += std::chrono::duration<double>(Clock::now() - started).count();
        if (transferRefused(row, answer)) {
            // Asked again later, it would be served: what it would have kept, rows after it do without.
            ++tally.transfersRefused;
            for (const KeptValue& kept : row.keeps) {
                m_passedKeys.insert(kept.key);
            }
            return;
        }
        const std::string fault = answerFault(row, answer, unwanted);
        if (!fault.empty()) {
            tally.fault(row.action, fault + ": " + answer.body.substr(0, 200));
        }
        for (const KeptValue& kept : row.keeps) {
            keep(kept.key, keptValue(answer.body, kept.key, kept.member, kept.value), row, tally);
        }
    } catch (const std::exception& e) {
        // The connection's state is unknown after a transport failure: the tab opens a new one.
        m_connection.reset();
        tally.fault(row.action, e.what());
    }
}

void Session::passBy(const SuiteRow& row, Tally& tally) {
    ++tally.passed;
    for (const KeptValue& kept : row.keeps) {
        m_passedKeys.insert(kept.key);
    }
}

void Session::keep(const std::string& key, const std::string& value, const SuiteRow& row, Tally& tally) {
    if (value.empty()) {
        // The old value is dropped so that later rows cannot go on with a stale one.
        m_values.erase(key);
        tally.fault(row.action, "no \"" + key + "\" to keep");
    } else {
        m_values[key] = value;
    }
}

HttpAnswer Session::send(const std::string& data, const std::string& agent) {
    if (!m_connection) {
        m_connection = std::make_unique<HttpConnection>("127.0.0.1", m_port);
    }
    HttpAnswer answer = m_connection->post(kPath, data, m_cookie, "User-Agent: " + agent + "\r\n");
    const std::string cookie = headerValue(answer.head, "set-cookie");
    const std::size_t sid = cookie.find("SID=");
    if (sid != std::string::npos) {
        // From "SID=abc; Path=/" the 7 characters before the semicolon are kept; without a
        // semicolon the rest of the value is taken. An answer that sets no SID leaves the present
        // cookie in use, also across a new connection.
        m_cookie = cookie.substr(sid, cookie.find(';', sid) - sid);
    }
    return answer;
}

// An empty id means the first answer is already final. Otherwise polling goes on while the answer
// is pending under that same id, with pauses of 1, 2, 4 up to 64 ms and then 100 ms each.
HttpAnswer Session::collect(const std::string& action, const std::string& data, const std::string& poll,
                            const std::string& agent, Tally& tally) {
    HttpAnswer answer = send(data, agent);
    ++tally.requests;
    const std::string id = pendingId(answer.body);
    std::chrono::milliseconds pause(1);
    for (const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
         !id.empty() && pendingId(answer.body) == id;) {
        if (Clock::now() > until) {
            throw std::runtime_error("still pending after 20 s");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        answer = send("action=" + action + "&action_id=" + id + (poll.empty() ? "" : "&" + poll), agent);
        ++tally.requests;
    }
    return answer;
}

HttpAnswer Session::collectKeeping(const SuiteRow& row, const std::string& data, const std::string& poll,
                                   Tally& tally) {
    const std::string agent = row.agent.empty() ? kBrowser : row.agent;
    for (int attempt = 0;; ++attempt) {
        HttpAnswer answer = collect(row.action, data, poll, agent, tally);
        const bool kept = std::all_of(row.keeps.begin(), row.keeps.end(), [&](const KeptValue& kept) {
            return !keptValue(answer.body, kept.key, kept.member, kept.value).empty();
        });
        // A row that keeps nothing passes at once, since all_of is true for an empty list.
        // Otherwise up to 50 sends are made with 200 ms between them, and the last answer is
        // returned even if values are lacking, so that run can record the fault.
        if (kept || attempt == 49) {
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace quillon_bench
