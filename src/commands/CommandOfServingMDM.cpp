#include "commands/CommandOfServingMDM.h"

#include "commands/LoginSteps.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/ClientLogin.h"
#include "pipeline/SessionLookup.h"
#include "trace/Log.h"

#include <exception>
#include <functional>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace cgictl {

namespace {

// Passes what a client writes on to the answer stream, beginning the transfer (taking its slot) with the first byte:
// the client's own steps before its head (asking the server for the file's facts) hold no slot. A refused slot lets
// nothing through and fails the stream, which ends the client's transfer; refusal() then raises it.
class TransferOnFirstByte : public std::streambuf {
public:
    TransferOnFirstByte(std::ostream& out, std::function<void()> begin) : m_out(out), m_begin(std::move(begin)) {}

    const std::exception_ptr& refusal() const { return m_refusal; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count == 0) return 0;
        if (!begun()) return 0;
        return m_out.write(bytes, count) ? count : 0;
    }
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }
    int sync() override { return !m_begun || (!m_refusal && m_out.flush()) ? 0 : -1; }

private:
    bool begun() {
        if (!m_begun) {
            m_begun = true;
            try {
                m_begin();
            } catch (...) {
                m_refusal = std::current_exception();
            }
        }
        return !m_refusal;
    }

    std::ostream& m_out;
    std::function<void()> m_begin;
    std::exception_ptr m_refusal;
    bool m_begun = false;
};

}  // namespace

CommandOfServingOnPooledClient::CommandOfServingOnPooledClient(boost::shared_ptr<ConsoleClientPool> clientPool,
                                                               const ISessionOptions* options, SessionStorage* storage,
                                                               SessionStorageLock* storageLock, const CGI& request,
                                                               std::ostream* out)
    : CommandOfServing(options, storage, storageLock, request, out), m_pClientPool(std::move(clientPool)) {}

void CommandOfServingOnPooledClient::serveOnPooledClient() {
    const ConsoleClientPool::ControlPtr control = m_pClientPool->getControl();
    logInAsRequestUser(*control, m_cgi);
    // Logged in from here on: the client goes back to the pool logged out, whatever serving does.
    std::exception_ptr servingError;
    try {
        TransferOnFirstByte transfer(*m_out, [this] { beginTransfer(); });
        std::ostream out(&transfer);
        m_cgi.setParam("action", m_name);
        control->executeCommand(m_cgi, out);
        if (transfer.refusal()) std::rethrow_exception(transfer.refusal());
    } catch (...) {
        servingError = std::current_exception();
    }
    try {
        std::ostringstream scratch;
        m_cgi.setParam("action", "userLogout");
        control->executeCommand(m_cgi, scratch);
    } catch (...) {
        // What reached the browser stands; the failure is only logged.
        QLOG_ERROR << "The pooled client's logout after a package download failed.";
    }
    if (servingError) std::rethrow_exception(servingError);
}

void CommandOfServingGetPackageDataMDM::workingFunction() {
    std::string sid;
    boost::shared_ptr<SessionData> record = checkedSessionRecord(sid);
    bool kerberos = false;
    {
        // Waits for the session's own work; the login fields are read under it, as a password change writes them.
        CommandInterfaceLock guard(record, m_pOptions->getSessionTimeout(), CommandInterfaceLock::UnlessStopping());
        m_cgi.setParam("username", record->username);
        m_cgi.setParam("password", record->password);
        m_cgi.setParam("vServerName", record->vServerName);
        kerberos = record->status == AUTH_COMPLETED_KERBEROS;
    }
    record.reset();
    setServerParameters(m_cgi, *m_pOptions);
    m_cgi.setParam("isNegotiate", kerberos ? "true" : "false");
    serveOnPooledClient();
}

void CommandOfServingGetPackageDataQRMDM::workingFunction() {
    // No session is used: the storage lock is not taken, so a device that reads slowly holds up no login.
    m_cgi.setParam("username", toUtf8(m_pOptions->getSSPUserDownloader()));
    m_cgi.setParam("password", toUtf8(m_pOptions->getSSPUserData()));
    m_cgi.setParam("ServerAddress", m_pOptions->getServerAddr());
    m_cgi.setParam("ServerPort", m_pOptions->getServerPort());
    // The device's request must not turn the portal account's logon into one as this service.
    m_cgi.paramMap.erase("isNegotiate");
    serveOnPooledClient();
}

}  // namespace cgictl
