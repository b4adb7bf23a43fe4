/*
 * Answers each console request with a small JSON text and records it in a journal shared by all
 * clients. The counters, the failure flag and the journal are function-local statics, created on
 * first use and kept for the whole process. A test therefore sees what earlier ones left behind
 * unless it resets them.
 */
#include "BVClient.h"

#include <stdexcept>

void BVClient::executeCommand(cgictl::CGI& request, std::ostream& out) {
    const std::string action = request.paramOr("action", "");
    {
        std::lock_guard<std::mutex> lock(journalMutex());
        // Entered before the failure check, so a request that raises is in the journal too.
        journalEntries().push_back(action + " " + request.paramOr("SID", ""));
    }
    if (failing()) {
        throw std::runtime_error("server gone");
    }
    out << "Content-Type: application/json\r\n\r\n{\"action\":\"" << action << "\"}";
}

std::atomic<int>& BVClient::constructed() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int>& BVClient::destroyed() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<bool>& BVClient::failing() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::mutex& BVClient::journalMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out the list itself; the caller must hold journalMutex for as long as it uses the
// reference.
std::vector<std::string>& BVClient::journalEntries() {
    static std::vector<std::string> entries;
    return entries;
}

std::vector<std::string> BVClient::journal() {
    std::lock_guard<std::mutex> lock(journalMutex());
    return journalEntries();
}

void BVClient::clearJournal() {
    std::lock_guard<std::mutex> lock(journalMutex());
    journalEntries().clear();
}
