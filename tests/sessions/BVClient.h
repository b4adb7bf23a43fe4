#pragma once
// Test double of the console client: records every request it runs and answers with a small
// JSON text. Lives with the tests until the console command layer provides the real one.

#include "pipeline/CGI.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class BVClient {
public:
    BVClient() { ++constructed(); }
    ~BVClient() { ++destroyed(); }
    BVClient(const BVClient&) = delete;
    BVClient& operator=(const BVClient&) = delete;

    // Journals "<action> <SID>" and writes the JSON answer; "userLogout" through a failing
    // client raises, as a client whose server has gone may.
    void executeCommand(cgictl::CGI& request, std::ostream& out);

    static std::atomic<int>& constructed();
    static std::atomic<int>& destroyed();
    // "<action> <SID>" of every request run through any client, in order.
    static std::vector<std::string> journal();
    static void clearJournal();
    // While set, every executeCommand raises std::runtime_error("server gone").
    static std::atomic<bool>& failing();

private:
    static std::mutex& journalMutex();
    static std::vector<std::string>& journalEntries();
};
