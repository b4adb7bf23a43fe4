/*
 * Provides commands that imitate login, logout, session work, report export and serving, and the
 * table from which the creator makes them. A command gets its request and the shared storage, and
 * leaves its answer in m_result or, for ServingDouble, writes it straight to the stream. The
 * storage lock sets how they meet: login and logout take an upgradable lock and make it exclusive
 * for the change, while session commands hold it shared until they finish. A Gate stops chosen
 * commands midway so that a test can act while they are running.
 */
#include "CommandDoubles.h"

#include "ConsoleClientDouble.h"

#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/UniqueId.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionLookup.h"
#include "platform/com/ComError.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <sstream>

namespace quillon_test {

using cgictl::CGI;
using cgictl::CommandContext;

// The flag changes under the mutex, so a thread that has just found the gate closed can't miss the
// wake-up. Nothing here closes the gate again: later calls to wait pass straight through.
void Gate::open() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

void Gate::wait() {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    ++m_waiting;
    // Wakes awaitWaiting, which sleeps on the same condition variable. Because of that sharing,
    // notify_one would not do: it might pick a thread that is waiting for the gate to open.
    m_changed.notify_all();
    try {
        m_changed.wait(lock, [this] { return m_open; });
    } catch (...) {
        // Boost's wait is an interruption point and may raise, so the count is taken back before
        // the exception goes on.
        --m_waiting;
        throw;
    }
    --m_waiting;
}

int Gate::waiting() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_waiting;
}

// Returns once at least count threads are held, so awaitWaiting(2) comes back when the second one
// has entered wait. Call it while the gate is closed: at an open gate, wait raises and lowers the
// count without letting go of the mutex, so nobody sees it.
void Gate::awaitWaiting(int count) {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting >= count; });
}

LoginDouble::LoginDouble(const CommandContext& context, const CGI& request, int id, const std::string& name)
    : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
      m_pool(context.clientPool),
      m_timerService(context.timerService) {}

void LoginDouble::workingFunction() {
    // Readers can go on under an upgradable lock, but a second login or logout has to wait, so the
    // storage can't change between here and the write below.
    boost::upgrade_lock<cgictl::SessionStorageLock> upgradable(*m_pStorageLock);
    const auto control = m_pool->getControl();
    std::ostringstream loginAnswer;
    // Runs before anything is stored: if the client raises, no session record is left.
    control->executeCommand(m_cgi, loginAnswer);
    const std::string username = m_cgi.paramOr("username", "");
    const std::string password = m_cgi.paramOr("password", "");
    std::string sid = m_cgi.paramOr("SID", "");
    if (sid.empty()) {
        sid = makeUniqueId(username + password);
    }
    const auto record = boost::make_shared<cgictl::SessionData>(
        control, sid, username, password, m_cgi.paramOr("vServerName", ""), *m_timerService,
        cgictl::makeExpiryHandler(sid, m_pOptions, m_pStorage, m_pStorageLock, sessionEndHandler()));
    record->status = cgictl::AUTH_COMPLETED;
    record->userId = m_cgi.getIntParamOr("USER_ID", 1);
    {
        boost::upgrade_to_unique_lock<cgictl::SessionStorageLock> exclusive(upgradable);
        (*m_pStorage)[sid] = record;
        // Armed with the record already in the map and the exclusive lock still held, so the
        // countdown starts only for a stored session.
        record->armExpiry(m_pOptions->getSessionTimeout());
    }
    m_cgi.setParam("SID", sid);
    // The cookie line comes first because the client's answer brings the blank line that ends the
    // header.
    m_result = cgictl::sessionCookieLine(sid, m_pOptions->getSessionTimeout()) + loginAnswer.str();
}

void LogoutDouble::workingFunction() {
    boost::upgrade_lock<cgictl::SessionStorageLock> upgradable(*m_pStorageLock);
    const std::string sid = m_cgi.paramOr("SID", "");
    if (sid.empty()) {
        BOOST_THROW_EXCEPTION(cgictl::Error::SessionIdNotFoundError());
    }
    const auto found = m_pStorage->find(sid);
    // An unknown SID is no error: nothing is ended and the normal logout answer follows. Only an
    // empty one raises.
    if (found != m_pStorage->end()) {
        {
            // The iterator is still valid here, as the upgradable lock has kept other writers out
            // since the search.
            boost::upgrade_to_unique_lock<cgictl::SessionStorageLock> exclusive(upgradable);
            const boost::shared_ptr<cgictl::SessionData> record = found->second;
            boost::system::error_code ignored;
            record->expiryTimer.cancel(ignored);
            std::ostringstream discarded;
            if (record->clientControl) {
                record->clientControl->executeCommand(m_cgi, discarded);
            }
            boost::filesystem::remove_all(cgictl::sessionDataFolder(*m_pOptions, sid));
            m_pStorage->erase(found);
        }
        // Let go before the end of the session is announced, so that work doesn't run under the
        // storage lock.
        upgradable.unlock();
        sessionEnded(sid);
    }
    m_result = "Content-Type: application/json\r\n\r\n{\"action\":\"userLogout\"}";
}

SessionCommandDouble::SessionCommandDouble(const CommandContext& context, const CGI& request, int id,
                                           const std::string& name, boost::shared_ptr<Gate> gate)
    : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
      m_gate(std::move(gate)) {}

void SessionCommandDouble::workingFunction() {
    boost::shared_lock<cgictl::SessionStorageLock> shared(*m_pStorageLock);
    std::string sid;
    const auto session = cgictl::getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions);
    const std::string head = cgictl::sessionCookieLine(sid, m_pOptions->getSessionTimeout());
    std::ostringstream answer;
    {
        // The guard covers the wait as well as the client call. As the shared storage lock is held
        // too, a login or logout can't change the storage while this command is stopped at the
        // gate.
        cgictl::CommandInterfaceLock guard(session, m_pOptions->getSessionTimeout());
        if (m_gate) {
            m_gate->wait();
        }
        session->second->clientControl->executeCommand(m_cgi, answer);
    }
    m_result = head + answer.str();
}

GatedCommand::GatedCommand(const CommandContext& context, const CGI& request, int id, const std::string& name,
                           boost::shared_ptr<Gate> gate)
    : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
      m_gate(std::move(gate)) {}

void GatedCommand::workingFunction() {
    if (m_gate) {
        m_gate->wait();
    }
    const std::string bytes = m_cgi.paramOr("answerBytes", "");
    if (bytes.empty()) {
        m_result = "done " + m_name;
        return;
    }
    // Made as the session commands make theirs: held within the result budget, when the creator has one.
    writeHeldAnswer(m_result, [&](std::ostream& out) {
        const std::string block(4096, 'x');
        // Ends early once the stream refuses more. With answerBytes=10000 the pieces are 4096,
        // 4096 and 1808; a value that doesn't start with a number makes std::stoul raise.
        for (std::size_t left = std::stoul(bytes); left > 0 && out;) {
            const std::size_t piece = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(piece));
            left -= piece;
        }
    });
}

ExportReportDouble::ExportReportDouble(const CommandContext& context, const CGI& request, int id,
                                       const std::string& name, boost::shared_ptr<Gate> gate)
    : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
      m_gate(std::move(gate)) {}

void ExportReportDouble::workingFunction() {
    if (m_gate) {
        m_gate->wait();
    }
    if (m_cgi.paramOr("RPT_TYPE", "") == "PDF") {
        m_hasPostAction = true;
    }
    m_result = "report-folder-" + std::to_string(m_id);
}

void ServingDouble::workingFunction() { *m_out << "SERVED " << m_name << " " << m_cgi.paramOr("result", "-"); }

namespace {
// Not derived from std::exception, so a handler for that type lets it pass.
struct BoostOnlyError : virtual boost::exception {};
}  // namespace

void RaisingCommand::workingFunction() {
    const std::string kind = m_cgi.paramOr("raise", "");
    if (kind == "notFound") {
        BOOST_THROW_EXCEPTION(cgictl::Error::SessionIdNotFoundError());
    } else if (kind == "stopped") {
        BOOST_THROW_EXCEPTION(cgictl::Error::OstrelStoppedError());
    } else if (kind == "boost") {
        throw boost::enable_current_exception(BoostOnlyError());
    } else if (kind == "std") {
        throw std::runtime_error("disk on fire");
    } else if (kind == "int") {
        throw 42;
    } else if (kind == "com") {
        throw _com_error(static_cast<HRESULT>(0x80004005));
    }
    m_result = "no error";
}

// The rows that take the gate capture it by value and share one Gate, so a single open() releases
// every command stopped at it. A null gate means no waiting.
cgictl::CommandTable doublesTable(boost::shared_ptr<Gate> gate) {
    cgictl::CommandTable table;
    table.addRow({"userLogin"}, [](const CommandContext& c, const CGI& r, int id, const std::string& n, std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<LoginDouble>(c, r, id, n));
    });
    table.addRow({"userLogout"},
                 [](const CommandContext& c, const CGI& r, int id, const std::string& n, std::ostream&) {
                     return boost::shared_ptr<cgictl::CommandInThread>(
                         boost::make_shared<LogoutDouble>(c.options, c.storage, c.storageLock, r, id, n));
                 });
    table.addRow({"exportReport"}, [gate](const CommandContext& c, const CGI& r, int id, const std::string& n,
                                          std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<ExportReportDouble>(c, r, id, n, gate));
    });
    table.addRow({"raise"}, [](const CommandContext& c, const CGI& r, int id, const std::string& n, std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(
            boost::make_shared<RaisingCommand>(c.options, c.storage, c.storageLock, r, id, n));
    });
    // These commands are given the address of the answer stream, so the stream has to outlive
    // them.
    table.addRow({"servePDF", "getPublishedPackage", "getPackageDataQRMDM"},
                 [](const CommandContext& c, const CGI& r, int, const std::string&, std::ostream& out) {
                     return boost::shared_ptr<cgictl::CommandInThread>(
                         boost::make_shared<ServingDouble>(c.options, c.storage, c.storageLock, r, &out));
                 });
    // "gated" is queued (no row of the action table names it), "generateQRCode" runs at once.
    table.addRow({"gated", "generateQRCode"}, [gate](const CommandContext& c, const CGI& r, int id,
                                                     const std::string& n, std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<GatedCommand>(c, r, id, n, gate));
    });
    table.setDefault([gate](const CommandContext& c, const CGI& r, int id, const std::string& n, std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<SessionCommandDouble>(c, r, id, n, gate));
    });
    return table;
}

}  // namespace quillon_test
