/*
 * Stands in for the login: a run journals itself, then either fails or swaps the request's old
 * session for a new one in the shared storage. authTable() adds it to the doubles' table, and the
 * journal passed in there both records the runs and carries the flags that decide their outcome.
 */
#include "KerberosLoginDouble.h"

#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/UniqueId.h"
#include "pipeline/SessionExpiry.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/sessions/CommandDoubles.h"
#include "tests/sessions/ConsoleClientDouble.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace quillon_test {

KerberosLoginDouble::KerberosLoginDouble(const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                                         const std::string& name, boost::shared_ptr<KerberosLoginJournal> journal)
    : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
      m_pool(context.clientPool),
      m_timerService(context.timerService),
      m_journal(std::move(journal)) {}

void KerberosLoginDouble::workingFunction() {
    // Journalled before the failure check, so a refused login leaves an entry too.
    m_journal->add({sspi::isThreadImpersonated() ? sspi::GetUserNameW() : std::wstring(), m_cgi});
    if (m_journal->failing) {
        BOOST_THROW_EXCEPTION(cgictl::Error::AuthenticationError());
    }
    // Upgradable ownership has one holder at a time but still admits readers, so no other holder
    // of this lock can change the storage between the find and the erase. The upgrade inside the
    // block ends with it, and the lock is upgraded again for the insertion.
    boost::upgrade_lock<boost::shared_mutex> lock(*m_pStorageLock);
    const auto found = m_pStorage->find(m_cgi.paramOr("SID", "0"));
    if (found != m_pStorage->end()) {
        boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock);
        m_pStorage->erase(found);
    }
    const std::string user = m_cgi.param("username");
    const std::string vServerName = m_cgi.paramOr("vServerName", "");
    const std::string sid = makeUniqueId(user + vServerName);
    // Only the answer changes here: the session is still stored under `sid`.
    m_result = m_journal->answerNotSid ? std::string("Content-Type: application/json\r\n\r\n{}") : sid;
    auto record = boost::make_shared<cgictl::SessionData>(
        m_pool->getControl(), sid, user, "mock_cred", vServerName, *m_timerService,
        cgictl::makeExpiryHandler(sid, m_pOptions, m_pStorage, m_pStorageLock));
    record->status = cgictl::AUTH_COMPLETED_KERBEROS;
    record->userId = 7;
    boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock);
    (*m_pStorage)[sid] = record;
    // Armed once the record is in the storage, with the exclusive lock still held.
    record->armExpiry(m_pOptions->getSessionTimeout());
}

cgictl::CommandTable authTable(boost::shared_ptr<KerberosLoginJournal> journal) {
    cgictl::CommandTable table = doublesTable();
    // The row captures the shared pointer by value, so it keeps the journal alive and its commands
    // all write to the same one.
    table.addRow({"kerberosLogin"}, [journal](const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                                              const std::string& name, std::ostream&) {
        return boost::shared_ptr<cgictl::CommandInThread>(
            boost::make_shared<KerberosLoginDouble>(context, request, id, name, journal));
    });
    return table;
}

}  // namespace quillon_test
