/*
 * Connects the real Kerberos login command to console clients that journal what reaches them. The
 * table's "kerberosLogin" row builds the command for each request, and a LoginJournalClient
 * handles the "userLogin" sent through it. The shared journal carries switches from the test to
 * both and the recorded logins back.
 */
#include "tests/support/KerberosLoginJournal.h"

#include "commands/CommandKerberosLogin.h"
#include "frame/Error.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/CommandDoubles.h"

#include <boost/make_shared.hpp>

namespace quillon_test {

namespace {

class NotSidLogin : public cgictl::CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override { m_result = "Content-Type: application/json\r\n\r\n{}"; }
};

}  // namespace

void LoginJournalClient::executeCommand(cgictl::CGI& request, std::ostream& out) {
    const std::string action = request.paramOr("action", "");
    if (action == "getVirtualServerID") {
        out << "0";
        return;
    }
    if (action != "userLogin") {
        ConsoleClientDouble::executeCommand(request, out);
        return;
    }
    // Added before the refusal check, so refused logins are journalled too. The entry holds its
    // own copy of the request, taken before USER_ID is set below.
    m_journal->add({sspi::isThreadImpersonated() ? sspi::GetUserNameW() : std::wstring(), request});
    if (m_journal->failing) {
        BOOST_THROW_EXCEPTION(cgictl::Error::AuthenticationError());
    }
    request.setParam("USER_ID", "7");
    out << "Content-Type: application/json\r\n\r\n{\"action\":\"userLogin\"}";
}

cgictl::CommandTable authTable(boost::shared_ptr<KerberosLoginJournal> journal) {
    cgictl::CommandTable table = doublesTable();
    // Capturing the shared pointer keeps the journal alive as long as the row. The switch is read
    // per command, so a test can flip it between requests.
    table.addRow({"kerberosLogin"}, [journal](const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                                              const std::string& name, std::ostream&) {
        if (journal->answerNotSid) {
            // Both branches convert to the base pointer because a lambda without a declared return
            // type must return one type throughout.
            return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<NotSidLogin>(
                context.options, context.storage, context.storageLock, request, id, name));
        }
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<cgictl::CommandKerberosLogin>(
            context.clientPool, context.options, context.storage, context.storageLock, request, *context.timerService,
            id, name));
    });
    return table;
}

}  // namespace quillon_test
