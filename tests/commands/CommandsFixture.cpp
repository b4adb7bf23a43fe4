/*
 * Builds the parts that the command tests share and gives the tests ways to run commands and look
 * at stored sessions. A request goes through make() to the creator; the returned command runs on
 * the caller's thread and reaches the FakeServer through its console client. The constructor
 * resets that process-wide server, and the destructor opens its gate. Session records are looked
 * up and inserted under the storage lock, while the expiry timer is read under the session's own
 * mutex.
 */
#include "CommandsFixture.h"

#include "commands/SessionCommands.h"
#include "frame/TextConversion.h"
#include "frame/UniqueId.h"
#include "pipeline/SessionExpiry.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <cctype>

namespace quillon_test {

namespace {

cgictl::CommandTable sessionCommandTable() {
    cgictl::CommandTable table;
    cgictl::addSessionCommands(table);
    return table;
}

// A pool of at most two free clients, each made when asked for.
CommandOptions& withSmallPool(CommandOptions& options) {
    // Changes the caller's object and returns it, so the limits can be set inside the base
    // initialiser, before the parts see the options.
    options.minFreeObjects = 0;
    options.maxFreeObjects = 2;
    return options;
}

}  // namespace

// CommandOptionsHolder is the earlier base, so `options` already exists when it is passed to
// PipelineParts. The reset drops what the previous test left in the shared server.
CommandsTest::CommandsTest()
    : PipelineParts(
          withSmallPool(options), [] { return boost::make_shared<FakeConsoleClient>(); }, sessionCommandTable()) {
    server.reset();
}

// Runs before the bases are destroyed, so a command still held at the gate can finish while the
// parts exist.
CommandsTest::~CommandsTest() { server.release(); }

const FakeConsoleClient& CommandsTest::clientOf(const cgictl::SessionData& session) {
    return dynamic_cast<const FakeConsoleClient&>(session.clientControl->client());
}

boost::shared_ptr<cgictl::CommandInThread> CommandsTest::make(cgictl::CGI request) {
    return creator->createCommand(request.paramOr("action", ""), request);
}

std::string CommandsTest::login(const std::string& user, const std::string& password) {
    const auto command = make(makeRequest({{"action", "userLogin"}, {"username", user}, {"password", password}}));
    (*command)();
    // A failed expectation does not stop the function, so the caller still gets the command's SID
    // after a failed login.
    EXPECT_FALSE(command->isFailed()) << command->getResult();
    return command->getSID();
}

boost::shared_ptr<cgictl::SessionData> CommandsTest::record(const std::string& sid) {
    // The lock covers the lookup only. The shared pointer keeps the record alive even if the
    // session is removed from the storage afterwards.
    boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
    const auto found = storage.find(sid);
    return found == storage.end() ? boost::shared_ptr<cgictl::SessionData>() : found->second;
}

double CommandsTest::secondsToExpiry(const std::string& sid) {
    const auto session = record(sid);
    if (!session) {
        ADD_FAILURE() << "no session " << sid;
        return 0;
    }
    // record() has already let go of the storage lock, so the two locks are not held together
    // here.
    boost::lock_guard<boost::mutex> lock(session->mutex);
    const boost::posix_time::time_duration left =
        session->expiryTimer.expires_at() - boost::posix_time::microsec_clock::universal_time();
    // Dividing by 1000.0 keeps the fraction: 599500 ms gives 599.5. The result is negative once
    // the timer is overdue.
    return left.total_milliseconds() / 1000.0;
}

std::string CommandsTest::storePlaceholder(cgictl::SessionStatus status) {
    const std::string sid = makeUniqueId("TestSID");
    const auto placeholder = boost::make_shared<cgictl::SessionData>(timerService);
    placeholder->status = status;
    placeholder->sid = sid;
    // The record is filled in before it is stored, so other threads cannot find it half made.
    boost::unique_lock<cgictl::SessionStorageLock> lock(storageLock);
    storage[sid] = placeholder;
    return sid;
}

boost::filesystem::path CommandsTest::sessionFolder(const std::string& sid) const {
    return cgictl::sessionDataFolder(options, sid);
}

bool isAnswerWithCookie(const std::string& text, const std::string& before, const std::string& sid,
                        const std::string& after) {
    // 'A' an upper-case letter, 'a' a lower-case one, '0' a digit; anything else itself.
    const std::string date = "Aaa, 00-Aaa-0000 00:00:00 GMT";
    const std::string head = before + "Set-Cookie: SID=" + sid + "; expires=";
    const std::string tail = "; SameSite=Strict\r\n" + after;
    // The size is compared first, so the loop below stays inside the text.
    if (text.size() != head.size() + date.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(head.size() + date.size(), tail.size(), tail) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < date.size(); ++i) {
        // The character functions take unsigned char values; a negative char would be undefined
        // behaviour.
        const unsigned char c = static_cast<unsigned char>(text[head.size() + i]);
        const bool fits = date[i] == 'A'   ? std::isupper(c) != 0
                          : date[i] == 'a' ? std::islower(c) != 0
                          : date[i] == '0' ? std::isdigit(c) != 0
                                           : c == static_cast<unsigned char>(date[i]);
        if (!fits) {
            return false;
        }
    }
    return true;
}

}  // namespace quillon_test
