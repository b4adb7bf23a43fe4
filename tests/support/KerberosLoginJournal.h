#pragma once
// What the Negotiate front's logins reach: console clients that journal each "userLogin" with the
// thread's identity, and the command table whose "kerberosLogin" row is the shipped Kerberos login.

#include "pipeline/CommandCreator.h"
#include "tests/support/ConsoleClientDouble.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quillon_test {

struct KerberosLoginJournal {
    struct Entry {
        std::wstring identity;  // the thread's impersonated client when the login ran; empty if none
        cgictl::CGI request;
    };
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return logins;
    }
    void add(Entry entry) {
        std::lock_guard<std::mutex> lock(mutex);
        logins.push_back(std::move(entry));
    }

    // The server refuses every login.
    std::atomic<bool> failing{false};
    // "kerberosLogin" succeeds but answers a text that is not a SID (no shipped login does).
    std::atomic<bool> answerNotSid{false};

private:
    std::mutex mutex;
    std::vector<Entry> logins;
};

// A console client double whose "userLogin" is journalled, refused while the journal says so, and
// otherwise leaves "USER_ID" "7" as the server's login does; "getVirtualServerID" answers "0". Every
// other action is ConsoleClientDouble's.
class LoginJournalClient : public ConsoleClientDouble {
public:
    explicit LoginJournalClient(boost::shared_ptr<KerberosLoginJournal> journal) : m_journal(std::move(journal)) {}
    void executeCommand(cgictl::CGI& request, std::ostream& out) override;

private:
    boost::shared_ptr<KerberosLoginJournal> m_journal;
};

// The doubles' table of the session tests with the shipped "kerberosLogin" row.
cgictl::CommandTable authTable(boost::shared_ptr<KerberosLoginJournal> journal);

}  // namespace quillon_test
