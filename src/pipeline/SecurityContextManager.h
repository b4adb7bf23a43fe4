#pragma once

#include "pipeline/ISecurityContextManager.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"
#include "platform/sspi/SecurityPackage.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <string>

namespace cgictl {

struct CGI;
class ICommandCreator;
class ISessionOptions;

// Negotiate (Kerberos through SPNEGO) and HTTP Basic authentication ahead of every action when
// UseNegotiateAuth is set. The state of one negotiation lives in a placeholder record under a
// SID of its own (status WAITING_TOKEN, WAITING_SECOND_TOKEN, NO_NEGOTIATE_SUPPORT); a completed
// negotiation runs the "kerberosLogin" command, which makes the user's session under a new SID.
// Placeholders never have a console client, are never logged in, and are erased
// PlaceholderTimeout seconds after they were made; at most MaxPlaceholders are stored (the
// oldest goes first), and storing one costs no look at the other sessions.
// Thread-safe: handler threads call authenticate concurrently; it takes the storage lock
// upgradable (exclusive only to insert or erase) and never holds it while the login runs.
// No client identity outlives an authenticate call on its thread.
class SecurityContextManager final : public ISecurityContextManager {
public:
    // None of the pointers is owned; all outlive the manager. `package` accepts the client tokens.
    SecurityContextManager(boost::shared_ptr<ICommandCreator> commandCreator, const ISessionOptions* options,
                           SessionStorage* storage, SessionStorageLock* storageLock,
                           boost::shared_ptr<sspi::ISecurityPackage> package);
    // Erases the placeholders still stored (their timers belong to this manager).
    ~SecurityContextManager();

    SecurityContextManager(const SecurityContextManager&) = delete;
    SecurityContextManager& operator=(const SecurityContextManager&) = delete;

    // 0: `answer` holds the answer (a 401 challenge, the version answer of a new Kerberos
    // session, or the JSON error answer for a malformed Authorization header); 1: go on with the
    // action; 2: Basic credentials became "action" "userLogin", "username" and "password".
    // Never throws.
    int authenticate(std::string& nestedAnswer, std::string& answer, CGI& request) override;

    // For a scheme containing "Basic": puts the token's user name and password (split at the
    // first colon) into `request` as a password login and returns true; false for other schemes.
    // Raises Error::AuthenticationError when the decoded token holds no colon.
    bool handleBasicAuthorization(const std::string& token, const std::string& scheme, CGI& request);

    // Replaces `answer` with the first 401 challenge carrying the cookie of `sid`.
    void answerNegotiate401(const std::string& sid, std::string& answer);

    // Runs "kerberosLogin" for `userName` on this thread (which impersonates the client). True
    // with `sid` replaced by the new session's SID; false when the login failed.
    // The caller must not hold the storage lock.
    bool tryKerberosLogin(CGI& request, const std::wstring& userName, std::string& sid);

    // The cookie line of `sid` followed by the version answer of the record's console client.
    // The caller holds the storage lock; the record has a console client.
    std::string getBVversionResult(SessionStorage::iterator record, const std::string& sid);

    // One Negotiate iteration on the package. Returns the client's account name when the context
    // is complete (the thread then impersonates the client), or an empty name with `serverToken`
    // set (base64) when the client must send another token. Raises Error::AuthenticationError.
    std::wstring authStep(const std::string& clientToken, std::string& serverToken, sspi::CredHandle& credentials,
                          sspi::CtxtHandle& context, bool isNew);

    // Accepts `input`; `output` receives the token for the client, `done` 0 when another
    // iteration is needed, else 1. Returns 1; raises Error::AuthenticationError for every failing
    // status of the package.
    int GenServerContext(const std::string& input, std::string& output, int& done, int newConversation,
                         sspi::CredHandle& credentials, sspi::CtxtHandle& context);

    // Whether the calling thread impersonates a client.
    bool IsThreadImpersonated();

private:
    int negotiate(std::string& nestedAnswer, std::string& answer, CGI& request);
    int negotiateStep(SessionData& record, bool firstToken, std::string& answer, CGI& request, std::wstring& userName);
    int completeKerberos(CGI& request, const std::wstring& userName, std::string sid, std::string& answer);
    void storePlaceholder(const std::string& sid);
    void answerMalformedAuthorization(const CGI& request, std::string& answer);

    boost::shared_ptr<ICommandCreator> m_commandCreator;
    const ISessionOptions* m_options;
    SessionStorage* m_storage;
    SessionStorageLock* m_storageLock;
    boost::shared_ptr<sspi::ISecurityPackage> m_package;
    struct StoredPlaceholder {
        std::string sid;
        boost::weak_ptr<SessionData> record;
    };
    // The placeholders in the order they were stored (and so expire); guarded by the storage lock.
    std::deque<StoredPlaceholder> m_placeholders;
    // Placeholders' timers only record their deadline here; nothing waits on them.
    boost::asio::io_context m_placeholderTimers;
};

// The Negotiate front over MIT Kerberos (SPNEGO), as the session manager's factory makes it.
// `keytab` names the service keytab; empty uses KRB5_KTNAME, else the system keytab.
boost::shared_ptr<ISecurityContextManager> makeKerberosSecurityContextManager(
    boost::shared_ptr<ICommandCreator> commandCreator, const ISessionOptions* options, SessionStorage* storage,
    SessionStorageLock* storageLock, const std::string& keytab = std::string());

}  // namespace cgictl
