/*
 * Carries a Negotiate or Basic login across several HTTP requests, which a session cookie ties
 * together. authenticate wraps negotiate, which finds or creates a placeholder record, answers 401
 * when no token has come yet, and passes tokens to negotiateStep; that method moves the record's
 * status and calls authStep for the exchange. Once a client name is known, completeKerberos runs
 * the login command through tryKerberosLogin and builds the answer from the new session with
 * getBVversionResult. The session storage and the placeholder queue are shared by all requests and
 * used under the storage lock, which must be released before the login command runs.
 */
#include "pipeline/SecurityContextManager.h"

#include "appfolder/TraceablePath.h"
#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/ProductVersion.h"
#include "frame/TextConversion.h"
#include "frame/UniqueId.h"
#include "pipeline/CGI.h"
#include "pipeline/CommandCreator.h"
#include "pipeline/CookieLine.h"
#include "platform/sspi/GssSecurityPackage.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

namespace cgictl {

namespace {

const char kNoSid[] = "No SID received.";
// Internal result of negotiateStep, distinct from the values authenticate may return. negotiate
// turns it into a call of completeKerberos and must not pass it on.
const int kNegotiationComplete = -1;

// Builds a whole CGI response by hand. The text from sessionCookieLine has to end its own line,
// because the "\r\n" after it is the blank line that separates headers from the JSON body.
std::string negotiateChallenge(const std::string& header, const std::string& sid, std::int32_t timeout) {
    return "Status: 401\r\n" + header + "\r\nContent-Type: application/json\r\n" + sessionCookieLine(sid, timeout) +
           "\r\n{\"action\":\"GetBrivaneVersion\",\"error\":{\"id\":2,\"message\":\"SessionIdNotFoundError\"}}";
}

// A record this manager made: no console client, and its timer runs on the manager's service.
bool isPlaceholder(SessionData& record, boost::asio::io_context& timers) {
    // A record with a console client is a real session, so the timer need not be looked at.
    if (record.clientControl) {
        return false;
    }
    // Compares the address of the service behind the timer, which tells this manager's
    // placeholders from records made elsewhere that also lack a console client.
    boost::asio::execution_context& owner =
        boost::asio::query(record.expiryTimer.get_executor(), boost::asio::execution::context);
    return &owner == static_cast<boost::asio::execution_context*>(&timers);
}

}  // namespace

SecurityContextManager::SecurityContextManager(boost::shared_ptr<ICommandCreator> commandCreator,
                                               const ISessionOptions* options, SessionStorage* storage,
                                               SessionStorageLock* storageLock,
                                               boost::shared_ptr<sspi::ISecurityPackage> package)
    : m_commandCreator(std::move(commandCreator)),
      m_options(options),
      m_storage(storage),
      m_storageLock(storageLock),
      m_package(std::move(package)) {}

// The placeholders' timers refer to m_placeholderTimers, which is destroyed after this body has
// run, so the storage must let go of those records first. Unlike storePlaceholder, this walks the
// whole storage and does not depend on the queue.
SecurityContextManager::~SecurityContextManager() {
    boost::unique_lock<SessionStorageLock> lock(*m_storageLock);
    for (auto it = m_storage->begin(); it != m_storage->end();) {
        // erase already returns the following iterator, so the loop header must not advance it a
        // second time.
        it = isPlaceholder(*it->second, m_placeholderTimers) ? m_storage->erase(it) : std::next(it);
    }
}

int SecurityContextManager::authenticate(std::string& nestedAnswer, std::string& answer, CGI& request) {
    // An identity taken on for this request's login must not serve the thread's next client.
    sspi::ThreadIdentityScope identity;
    // The scope object stands outside the try block, so it is destroyed on both the normal and the
    // exceptional way out. An exception becomes Continue, which leaves the request to the ordinary
    // login with name and password.
    try {
        return negotiate(nestedAnswer, answer, request);
    } catch (...) {
        QLOG_ERROR << "Unknown error during negotiate auth. step. On next request from client server will try "
                      "simple auth via pass and login.";
        return Continue;
    }
}

// Decides what one request means for its negotiation. Sessions already logged in, clients that
// gave up on Negotiate and requests with a user name or password go straight on. An unknown SID
// gets a new placeholder, and a waiting record consumes one token.
int SecurityContextManager::negotiate(std::string& nestedAnswer, std::string& answer, CGI& request) {
    // Boost grants upgradable ownership to one thread at a time, so token steps of different
    // clients take turns here, while plain shared readers can still get in.
    boost::upgrade_lock<SessionStorageLock> lock(*m_storageLock);
    QLOG_DEBUG << "Negotiate authentication iteration started.";
    std::string sid = request.paramOr("SID", kNoSid);
    QLOG_DEBUG << "Got SID: " << traceablePath(sid);
    QLOG_DEBUG << "Searching it in storage...";
    // A malformed SID is treated like an unknown one and is never looked up.
    auto found = isWellFormedSid(sid) ? m_storage->find(sid) : m_storage->end();
    if (found == m_storage->end()) {
        QLOG_DEBUG << "SID was not found in internal storage so we need to perform negotiate.";
    } else {
        QLOG_DEBUG << "SID was found; check it's status.";
        QLOG_DEBUG << "Status of SID is " << sessionStatusName(found->second->status) << ".";
    }

    QLOG_DEBUG << "Now check if received password and username...";
    const bool negotiationWanted = found == m_storage->end() || (found->second->status != AUTH_COMPLETED_KERBEROS &&
                                                                 found->second->status != AUTH_COMPLETED &&
                                                                 found->second->status != NO_NEGOTIATE_SUPPORT);
    if (!negotiationWanted || !request.paramOr("username", "").empty() || !request.paramOr("password", "").empty()) {
        QLOG_DEBUG << "Received password and / or username, so don't need to perform negotiate.";
        return Continue;
    }
    QLOG_DEBUG << "No password and username received. So, need to perform negotiate auth iteration.";

    if (found == m_storage->end()) {
        QLOG_DEBUG << "Such SID does not exist in storage so create new SID with status WAITING_TOKEN.";
        // The key is made by the server; the SID sent by the client is not reused for the new
        // record.
        sid = makeUniqueId("TestSID");
        QLOG_DEBUG << "SID: " << traceablePath(sid);
        {
            // The inner block ends the exclusive ownership right after the insert and falls back
            // to the upgradable one. `found` still holds the old end iterator and must not be used
            // for the new record.
            boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(lock);
            storePlaceholder(sid);
        }
        if (!request.paramOr("HTTP_AUTHORIZATION", "").empty()) {
            QLOG_DEBUG << "Session have been created for SID: " << traceablePath(sid)
                       << ", but also server got token. Checking it...";
            // The nested call takes the same lock again, and upgradable ownership is not
            // recursive, so keeping it would deadlock. With the new SID in the request, the nested
            // call normally finds the WAITING_TOKEN record and goes on to negotiateStep instead of
            // creating another.
            lock.unlock();
            request.setParam("SID", sid);
            return static_cast<ISecurityContextManager*>(this)->authenticate(nestedAnswer, answer, request);
        }
        QLOG_DEBUG << "SID have been created and added to storage.";
        QLOG_DEBUG << "Response with Negotiate and 401 - server is waiting first token now.";
        answerNegotiate401(sid, answer);
        return AnswerReady;
    }

    SessionData& record = *found->second;
    if (record.status != WAITING_TOKEN && record.status != WAITING_SECOND_TOKEN) {
        return Continue;
    }
    std::wstring userName;
    // `record` is a reference into the storage and is valid only while the lock is held, so
    // everything needed later comes back through `userName` and the result. The unlock that
    // follows has to come before completeKerberos, which takes the lock itself.
    const int result = negotiateStep(record, record.status == WAITING_TOKEN, answer, request, userName);
    lock.unlock();
    if (result != kNegotiationComplete) {
        return result;
    }
    return completeKerberos(request, userName, sid, answer);
}

// One token of the record's negotiation, under the caller's upgradable lock. Returns the
// result for the request, or kNegotiationComplete with the client's name.
int SecurityContextManager::negotiateStep(SessionData& record, bool firstToken, std::string& answer, CGI& request,
                                          std::wstring& userName) {
    QLOG_DEBUG << "SID already exists in storage and its status is "
               << (firstToken ? "WAITING_TOKEN." : "WAITING_SECOND_TOKEN.");
    const std::string header = request.paramOr("HTTP_AUTHORIZATION", "");
    QLOG_DEBUG << "Got HTTP_AUTHORIZATION header with <" << (header.empty() ? "" : "<hidden>") << ">";
    // A missing header arrives as an empty string and ends here, as does a bare "Basic" with its 5
    // characters. The result is Continue, not another 401, so a client that cannot negotiate is
    // not challenged in a loop.
    if (header.size() < 6) {
        QLOG_DEBUG << "Didn't receive token. Assume that negotiate is not supported by this client.";
        ++record.noTokenCount;
        record.status = NO_NEGOTIATE_SUPPORT;
        return Continue;
    }

    std::vector<std::string> parts;
    // "Negotiate abc" gives the two pieces "Negotiate" and "abc". Adjacent blanks are not merged,
    // so each extra one adds an empty piece.
    boost::algorithm::split(parts, header, [](char c) { return c == ' '; });
    // Without a blank the one piece is the whole header, credentials and all.
    QLOG_DEBUG << "parts[0]: <" << (parts.size() < 2 ? std::string("<hidden>") : parts[0]) << ">";
    if (parts.size() < 2) {
        QLOG_DEBUG << "The authorization header holds no token.";
        record.status = NO_NEGOTIATE_SUPPORT;
        answerMalformedAuthorization(request, answer);
        return AnswerReady;
    }
    const std::string& scheme = parts[0];
    const std::string& token = parts[1];
    // Basic is tried first because its credentials must not reach the security package.
    // Credentials without a colon are answered with a JSON error at once, whereas a failing
    // Negotiate token below falls back to the ordinary login.
    try {
        if (handleBasicAuthorization(token, scheme, request)) {
            record.status = NO_NEGOTIATE_SUPPORT;
            return BasicLogin;
        }
    } catch (const Error::AuthenticationError&) {
        record.status = NO_NEGOTIATE_SUPPORT;
        answerMalformedAuthorization(request, answer);
        return AnswerReady;
    }

    QLOG_DEBUG << "Token: <<hidden>>";
    std::string serverToken;
    // Catching here rather than in authenticate makes sure the record's status is changed, so the
    // next request under this SID does not start negotiating again.
    try {
        userName = authStep(token, serverToken, record.credentials, record.context, firstToken);
    } catch (...) {
        if (firstToken) {
            QLOG_DEBUG << "Negotiate authentication error.";
        } else {
            QLOG_DEBUG << "Negotiate authentication error on authentication step.";
            QLOG_DEBUG << "Setting session status to NO_NEGOTIATE_SUPPORT.";
        }
        record.status = NO_NEGOTIATE_SUPPORT;
        return Continue;
    }

    // An empty name means the context still needs a token. The name "SYSTEM" is handled the same
    // way and never leads to a login.
    if (!userName.empty() && userName != L"SYSTEM") {
        QLOG_DEBUG << "Got username <" << toUtf8(userName) << "> with " << (firstToken ? "first" : "second")
                   << " token processing.";
        // The placeholder has no console client: it must never pass the session lookup, whatever
        // the login's outcome, nor be negotiated again.
        record.status = NO_NEGOTIATE_SUPPORT;
        return kNegotiationComplete;
    }
    if (!firstToken) {
        QLOG_DEBUG << "Negotiation is still not complete after the second token.";
        record.status = NO_NEGOTIATE_SUPPORT;
        return Continue;
    }
    record.status = WAITING_SECOND_TOKEN;
    QLOG_DEBUG << "Return token <<hidden>>";
    QLOG_DEBUG << "Response with Negotiate, 401 and server token.";
    // The SID comes from the request, where it is either the one the client sent or the one
    // negotiate set before its nested call. The cookie has to name this same record, or the second
    // token would not find its half-finished context.
    answer = negotiateChallenge("WWW-Authenticate: Negotiate " + serverToken, request.paramOr("SID", kNoSid),
                                m_options->getSessionTimeout());
    return AnswerReady;
}

int SecurityContextManager::completeKerberos(CGI& request, const std::wstring& userName, std::string sid,
                                             std::string& answer) {
    // `sid` is a copy of the placeholder's SID and is replaced by that of the new session on
    // success.
    if (!tryKerberosLogin(request, userName, sid)) {
        return Continue;
    }
    QLOG_DEBUG << "tryKerberosLogin performed, ready to getBVversionResult.";
    // The login ran without the lock, so the new session may already be gone again and has to be
    // looked up afresh. The lock is then kept until the answer is built, because
    // getBVversionResult works on the iterator.
    boost::upgrade_lock<SessionStorageLock> lock(*m_storageLock);
    const auto found = m_storage->find(sid);
    if (found == m_storage->end() || !found->second->clientControl) {
        QLOG_ERROR << "For some reasons, just created session entry for SID: <" << traceablePath(sid)
                   << "> have been unexpectedly deleted.";
        return Continue;
    }
    answer = getBVversionResult(found, sid);
    return AnswerReady;
}

// Placeholders all live PlaceholderTimeout, so the order they were stored in is the order they
// expire in: the expired and, at the cap, the oldest are all at the front. No other session is looked at.
void SecurityContextManager::storePlaceholder(const std::string& sid) {
    const auto now = boost::asio::deadline_timer::traits_type::now();
    // The cap is at least 1, since the new placeholder itself is always stored.
    const std::size_t cap = std::max<std::uint32_t>(m_options->getMaxPlaceholders(), 1);
    // With a cap of 3 and three live entries, 3 < 3 is false and the oldest goes; then 2 < 3
    // holds, the next one is still live and the loop stops, leaving room for the new one. An entry
    // whose record is already gone counts towards the cap until it reaches the front.
    while (!m_placeholders.empty()) {
        const StoredPlaceholder& oldest = m_placeholders.front();
        const boost::shared_ptr<SessionData> record = oldest.record.lock();
        if (record && m_placeholders.size() < cap && record->expiryTimer.expires_at() > now) {
            break;
        }
        // The SID may have gone (a logout) or, in theory, name another record since.
        const auto stored = m_storage->find(oldest.sid);
        if (record && stored != m_storage->end() && stored->second == record) {
            m_storage->erase(stored);
        }
        m_placeholders.pop_front();
    }
    auto placeholder = boost::make_shared<SessionData>(m_placeholderTimers);
    placeholder->status = WAITING_TOKEN;
    placeholder->sid = sid;
    // A negative timeout is raised to 0, which makes the placeholder count as expired when the
    // next one is stored.
    placeholder->expiryTimer.expires_from_now(
        boost::posix_time::seconds(std::max<std::int32_t>(m_options->getPlaceholderTimeout(), 0)));
    (*m_storage)[sid] = placeholder;
    // The queue holds only a weak pointer, so a record erased from the storage is not kept alive
    // by it. Entries must be appended in storing order, because the cleanup above stops at the
    // first live one.
    m_placeholders.push_back(StoredPlaceholder{sid, placeholder});
}

// Unlike the 401 challenge, this answer has no Status line and no cookie. The action is attached
// before the error is turned into JSON.
void SecurityContextManager::answerMalformedAuthorization(const CGI& request, std::string& answer) {
    Error::AuthenticationError error;
    error << Error::errinfo_action(request.paramOr("action", "unknownAction"));
    answer = "Content-Type: application/json\r\n\r\n" + error.toJSON();
}

bool SecurityContextManager::handleBasicAuthorization(const std::string& token, const std::string& scheme,
                                                      CGI& request) {
    if (scheme.find("Basic") == std::string::npos) {
        return false;
    }
    QLOG_DEBUG << "I got basic auth header. Probably negotiation is disabled on client browser.";
    const std::string decoded = base64Decode(token);
    QLOG_DEBUG << "Decoded stuff: <<hidden>>";
    // Only the first colon separates the parts, so a password may contain more of them: "ann:a:b"
    // gives the user "ann" and the password "a:b".
    const std::string::size_type colon = decoded.find(':');
    if (colon == std::string::npos) {
        QLOG_DEBUG << "The Basic credentials hold no colon.";
        // Raised before the request is touched, so its action and parameters are still the
        // client's own.
        BOOST_THROW_EXCEPTION(Error::AuthenticationError());
    }
    const std::string user = decoded.substr(0, colon);
    request.setParam("action", "userLogin");
    request.setWideParam("username", toWide(user));
    request.setWideParam("password", toWide(decoded.substr(colon + 1)));
    QLOG_DEBUG << "set vars for <" << user << "> and <<hidden>>";
    return true;
}

void SecurityContextManager::answerNegotiate401(const std::string& sid, std::string& answer) {
    // The scheme without a token asks the client for its first one; negotiateStep sends the same
    // header with a server token appended.
    answer = negotiateChallenge("WWW-Authenticate: Negotiate", sid, m_options->getSessionTimeout());
}

bool SecurityContextManager::tryKerberosLogin(CGI& request, const std::wstring& userName, std::string& sid) {
    QLOG_DEBUG << "Try Kerberos Login started.";
    // The login gets a request of its own, so the client's request keeps its action and parameters
    // if the login fails and the caller goes on with it.
    CGI login;
    login.setParam("action", "userLogin");
    login.setParam("username", toUtf8(userName));
    login.setParam("password", request.paramOr("password", ""));
    login.setParam("SID", sid);
    login.setParam("vServerName", request.paramOr("vServerName", ""));
    login.setParam("cb", request.paramOr("cb", "0"));
    login.setParam("HTTP_USER_AGENT", request.paramOr("HTTP_USER_AGENT", "0"));
    login.setParam("IS_EXECUTABLE", request.paramOr("IS_EXECUTABLE", "1"));
    login.setParam("isNegotiate", "true");

    // The command object is called directly, not started on another thread, because the client's
    // identity is bound to this one.
    const boost::shared_ptr<CommandInThread> command = m_commandCreator->createCommand("kerberosLogin", login);
    (*command)();
    QLOG_DEBUG << "Kerberos login manual launch finished.";
    const std::string result = command->isFailed() ? std::string() : command->getResult();
    // The command's result counts as a SID only if it has the form of one. A failed command is
    // reduced to an empty result and goes through the same check. `sid` is left unchanged when
    // false is returned.
    if (!isWellFormedSid(result)) {
        QLOG_DEBUG << "Error during kerberos login. Probably impersonation was not accepted.";
        QLOG_DEBUG << "Server will try to perform usual operation with login / password on next request from client.";
        return false;
    }
    QLOG_DEBUG << "No errors during Kerberos Login. Obtaining SID...";
    sid = result;
    QLOG_DEBUG << "SID: <" << traceablePath(sid) << ">, returning true.";
    return true;
}

std::string SecurityContextManager::getBVversionResult(SessionStorage::iterator record, const std::string& sid) {
    QLOG_DEBUG << "getBVversionResult started.";
    const SessionData& session = *record->second;
    CGI version;
    version.setParam("action", "GetBrivaneVersion");
    version.setParam("version", kProductVersion);
    version.setParam("SID", sid);
    // The name and user id come from the session record, not from the client's request.
    version.setParam("username", session.username);
    version.setParam("USER_ID", std::to_string(session.userId));
    const std::string cookie = sessionCookieLine(sid, m_options->getSessionTimeout());
    std::ostringstream out;
    session.clientControl->executeCommand(version, out);
    QLOG_DEBUG << "Done, returning.";
    // The cookie is a header line, so it has to stand before the headers and body the command
    // wrote.
    return cookie + out.str();
}

boost::shared_ptr<ISecurityContextManager> makeKerberosSecurityContextManager(
    boost::shared_ptr<ICommandCreator> commandCreator, const ISessionOptions* options, SessionStorage* storage,
    SessionStorageLock* storageLock, const std::string& keytab) {
    // The package is created here and handed only to the manager, which keeps it for as long as it
    // lives.
    return boost::make_shared<SecurityContextManager>(std::move(commandCreator), options, storage, storageLock,
                                                      boost::make_shared<sspi::GssSecurityPackage>(keytab));
}

}  // namespace cgictl
