/*
 * Records each request in a process-wide journal, then answers or fails as told. The journal, its
 * mutex, the counters and the failure switch are function-local statics, so all clients share them
 * and one test's leftovers reach the next unless they are reset.
 */
#include "ConsoleClientDouble.h"

#include <stdexcept>

void ConsoleClientDouble::executeCommand(cgictl::CGI& request, std::ostream& out) {
    const std::string action = request.paramOr("action", "");
    {
        std::lock_guard<std::mutex> lock(journalMutex());
        journalEntries().push_back(action + " " + request.paramOr("SID", ""));
    }
    // Checked after journalling, so a failed request still appears in the journal but writes
    // nothing to out.
    if (failing()) {
        throw std::runtime_error("server gone");
    }
    out << "Content-Type: application/json\r\n\r\n{\"action\":\"" << action << "\"}";
}

std::atomic<int>& ConsoleClientDouble::constructed() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int>& ConsoleClientDouble::destroyed() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<bool>& ConsoleClientDouble::failing() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::mutex& ConsoleClientDouble::journalMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold journalMutex while using this reference; journal() returns a copy instead.
std::vector<std::string>& ConsoleClientDouble::journalEntries() {
    static std::vector<std::string> entries;
    return entries;
}

std::vector<std::string> ConsoleClientDouble::journal() {
    std::lock_guard<std::mutex> lock(journalMutex());
    return journalEntries();
}

void ConsoleClientDouble::clearJournal() {
    std::lock_guard<std::mutex> lock(journalMutex());
    journalEntries().clear();
}
