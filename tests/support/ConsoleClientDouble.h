#pragma once
// Test double of the console client: records every request it runs and answers with a small
// JSON text.

#include "pipeline/CGI.h"
#include "pipeline/IConsoleClient.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class ConsoleClientDouble : public cgictl::IConsoleClient {
public:
    ConsoleClientDouble() { ++constructed(); }
    ~ConsoleClientDouble() override { ++destroyed(); }
    ConsoleClientDouble(const ConsoleClientDouble&) = delete;
    ConsoleClientDouble& operator=(const ConsoleClientDouble&) = delete;

    // Journals "<action> <SID>" and writes the JSON answer; "userLogout" through a failing
    // client raises, as a client whose server has gone may.
    void executeCommand(cgictl::CGI& request, std::ostream& out) override;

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
