#pragma once
// The Negotiate front over the session doubles: options, storage, lock, timer thread, client
// pool of LoginJournalClient, a creator whose "kerberosLogin" is the shipped Kerberos login, and a
// security package.

#include "tests/support/KerberosLoginJournal.h"

#include "pipeline/SecurityContextManager.h"
#include "tests/support/Pipeline.h"

#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace quillon_test {

class AuthFixture {
public:
    AuthFixture(boost::shared_ptr<sspi::ISecurityPackage> package, SessionOptions options = SessionOptions());
    ~AuthFixture();

    // authenticate with the same string as both answers, as the command manager calls it.
    int authenticate(cgictl::CGI& request, std::string& answer);
    // The stored record's status, none when the SID is not stored.
    boost::optional<int> status(const std::string& sid);
    boost::shared_ptr<cgictl::SessionData> record(const std::string& sid);
    // Stores a placeholder-like record with `status` under a new SID and returns the SID.
    std::string storeRecord(int status);
    std::size_t size();

    boost::shared_ptr<KerberosLoginJournal> logins;  // first: the pipeline's clients journal to it
    Pipeline pipeline;
    boost::shared_ptr<cgictl::SecurityContextManager> manager;
};

}  // namespace quillon_test
