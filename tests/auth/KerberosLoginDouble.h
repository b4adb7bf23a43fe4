#pragma once
// Test double of the Kerberos login command, keeping what the authentication relies on: the
// storage lock upgradable for the whole run and exclusive for each change; the record under the
// request's SID removed; a new session with a pooled console client, status
// AUTH_COMPLETED_KERBEROS and an armed expiry timer under a fresh SID, which is the result.
// It journals the thread's identity and the request it ran with.

#include "pipeline/CommandCreator.h"
#include "pipeline/CommandInThread.h"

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

    // Fails before touching the storage (as a login refused by the server would, at worst).
    std::atomic<bool> failing{false};
    // Succeeds but answers a text that is not a SID.
    std::atomic<bool> answerNotSid{false};

private:
    std::mutex mutex;
    std::vector<Entry> logins;
};

class KerberosLoginDouble : public cgictl::CommandInThread {
public:
    KerberosLoginDouble(const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                        const std::string& name, boost::shared_ptr<KerberosLoginJournal> journal);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<cgictl::ConsoleClientPool> m_pool;
    boost::asio::io_context* m_timerService;
    boost::shared_ptr<KerberosLoginJournal> m_journal;
};

// The doubles' table of the session tests with a "kerberosLogin" row journalling to `journal`.
cgictl::CommandTable authTable(boost::shared_ptr<KerberosLoginJournal> journal);

}  // namespace quillon_test
