/*
 * Sets up a SecurityContextManager over a test pipeline and lets tests run requests and look into
 * the session storage. Lookups take the storage lock shared and storeRecord takes it exclusively,
 * so a test must not call them while it holds that lock exclusively itself. Records are handed out
 * as shared pointers, which keep a record alive even after it is erased from the storage.
 */
#include "tests/support/AuthFixture.h"

#include "frame/UniqueId.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace quillon_test {

AuthFixture::AuthFixture(boost::shared_ptr<sspi::ISecurityPackage> package, SessionOptions options)
    : logins(boost::make_shared<KerberosLoginJournal>()),
      pipeline(std::move(options), [journal = logins] { return boost::make_shared<LoginJournalClient>(journal); }) {
    // Replaces the creator the pipeline built for itself. This has to happen before the manager is
    // made, since the manager is handed the creator that is in place then.
    pipeline.creator = boost::make_shared<cgictl::CommandCreator>(
        pipeline.pool, &pipeline.options, &pipeline.storage, &pipeline.storageLock,
        boost::shared_ptr<cgictl::PackageManager>(), pipeline.timerService, authTable(logins));
    manager = boost::make_shared<cgictl::SecurityContextManager>(pipeline.creator, &pipeline.options, &pipeline.storage,
                                                                 &pipeline.storageLock, std::move(package));
}

AuthFixture::~AuthFixture() { manager.reset(); }

int AuthFixture::authenticate(cgictl::CGI& request, std::string& answer) {
    return manager->authenticate(answer, answer, request);
}

boost::optional<int> AuthFixture::status(const std::string& sid) {
    const auto found = record(sid);
    return found ? boost::optional<int>(found->status) : boost::none;
}

boost::shared_ptr<cgictl::SessionData> AuthFixture::record(const std::string& sid) {
    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    const auto found = pipeline.storage.find(sid);
    return found == pipeline.storage.end() ? nullptr : found->second;
}

std::string AuthFixture::storeRecord(int status) {
    const std::string sid = makeUniqueId("test");
    auto record = boost::make_shared<cgictl::SessionData>(pipeline.timerService);
    // The record is prepared before the lock is taken, which keeps the exclusive part down to the
    // insertion. The SID goes in twice, here in the record and below as its key.
    record->status = static_cast<cgictl::SessionStatus>(status);
    record->sid = sid;
    boost::unique_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    pipeline.storage[sid] = record;
    return sid;
}

std::size_t AuthFixture::size() {
    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    return pipeline.storage.size();
}

}  // namespace quillon_test
