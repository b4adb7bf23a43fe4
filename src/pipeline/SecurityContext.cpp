// One Negotiate iteration of SecurityContextManager on the security package.
#include "pipeline/SecurityContextManager.h"

#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "platform/sspi/ThreadIdentity.h"
#include "trace/Log.h"

#include <boost/throw_exception.hpp>

#include <cstdio>

namespace cgictl {

namespace {

const char kPackage[] = "Negotiate";

// Room for eight hex digits and the terminating NUL. The cast to unsigned prints a negative status
// as its bit pattern, so -1 becomes "FFFFFFFF".
std::string statusText(sspi::SECURITY_STATUS status) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(status));
    return text;
}

// The base64 text of at most `maxBytes` bytes is at most this long; a longer text is refused
// before it is decoded.
std::size_t maxEncodedSize(std::uint32_t maxBytes) { return (static_cast<std::size_t>(maxBytes) + 2) / 3 * 4; }

// Marked [[noreturn]] so that GenServerContext, which returns int, can end in a call to it without
// a return statement. The refusals written out in authStep and GenServerContext all go through
// here, so callers see one error type and the particular reason appears only in the debug trace.
[[noreturn]] void fail() { BOOST_THROW_EXCEPTION(Error::AuthenticationError()); }

}  // namespace

// Works in a fixed order: limit and decode the token, drop an identity left on the thread, acquire
// credentials, accept the token, then either hand back a token for the client or impersonate.
// negotiateStep tells the two outcomes apart by the returned name alone, so an empty name has to
// mean that another round trip is needed. `credentials` and `context` belong to the session record
// and carry the negotiation from one request to the next.
std::wstring SecurityContextManager::authStep(const std::string& clientToken, std::string& serverToken,
                                              sspi::CredHandle& credentials, sspi::CtxtHandle& context, bool isNew) {
    QLOG_DEBUG << "Negotiation token: <<hidden>>";
    const std::uint32_t maxToken = m_package->maxTokenSize();
    // With a maximum of 10 bytes the limit is (10 + 2) / 3 * 4 = 16 characters.
    if (clientToken.size() > maxEncodedSize(maxToken)) {
        QLOG_DEBUG << "Token of " << clientToken.size() << " characters exceeds the package's maximum token size.";
        fail();
    }
    const std::string token = base64Decode(clientToken);
    QLOG_DEBUG << "Decoded token: <" << token.size() << " bytes>";
    QLOG_DEBUG << "IsNew: " << isNew;

    // Read before the revert below, so the trace shows the identity the thread came in with.
    const std::wstring before = sspi::GetUserNameW();
    // Credentials must be acquired and the token accepted under the service's own identity, not
    // under that of a client left over on this thread.
    if (IsThreadImpersonated()) {
        QLOG_DEBUG << "Thread was already impersonated.";
        sspi::revertToSelf();
    }
    QLOG_DEBUG << "Before negotiation. Current username: " << toUtf8(before);
    QLOG_DEBUG << "Query package for " << kPackage << " done.";
    // The check on the encoded text is rounded up to whole groups of four characters: 16
    // characters can decode to 12 bytes where only 10 are allowed. The exact size therefore has to
    // be checked again after decoding.
    if (token.size() > maxToken) {
        QLOG_DEBUG << "Token of " << token.size() << " bytes exceeds the package's maximum token size.";
        fail();
    }
    QLOG_DEBUG << "Memory allocation succeded.";

    // Runs for the second token as well as the first; `isNew` matters only to the accept call
    // further down.
    const sspi::SECURITY_STATUS acquired = m_package->acquireCredentialsHandle(credentials);
    if (sspi::failed(acquired)) {
        QLOG_DEBUG << "AcquireCreds failed: " << statusText(acquired);
        fail();
    }
    QLOG_DEBUG << "AcquireCreds succeded. ";

    std::string output;
    int done = 0;
    QLOG_DEBUG << "Calling generate server context with isNew == " << isNew;
    // The return value needs no check: it is 1 whenever the call returns, and failures leave as
    // exceptions. `done` decides which way to go on.
    GenServerContext(token, output, done, isNew ? 1 : 0, credentials, context);
    QLOG_DEBUG << "GenServerContext succeded.";
    QLOG_DEBUG << "After GenServerContext done is equal to " << done << " and isNew to " << false;

    if (done == 0) {
        // A failed revert ends the negotiation, so the thread does not go on under an uncertain
        // identity.
        const sspi::SECURITY_STATUS reverted = m_package->revertSecurityContext(context);
        if (sspi::failed(reverted)) {
            QLOG_DEBUG << "Revert failed: " << statusText(reverted);
            fail();
        }
        QLOG_DEBUG << "Reverted to self.";
        // The package's token is binary, and base64 lets it travel in the WWW-Authenticate header
        // that negotiateStep builds. `serverToken` is written on this branch only.
        serverToken = base64Encode(reinterpret_cast<const unsigned char*>(output.data()), output.size());
        QLOG_DEBUG << "Return token to ICommandManager <<hidden>>";
        // Not the thread's own name: on this platform the process account is not "SYSTEM", and
        // an unfinished context identifies nobody.
        return std::wstring();
    }

    QLOG_DEBUG << "GenServerContext returned done == true.";
    QLOG_DEBUG << "QueryContextAttributes SECPKG_ATTR_NEGOTIATION_INFO succeded. ";
    QLOG_DEBUG << "Package Name: " << m_package->negotiatedPackageName(context);
    if (IsThreadImpersonated()) {
        QLOG_DEBUG << "Mother of God! Thread is already impersonated!";
    }
    // On success the thread acts as the client, and it still does so after this method returns,
    // because the login command started by tryKerberosLogin runs on the same thread. The scope
    // object in authenticate marks the end of that identity.
    const sspi::SECURITY_STATUS impersonated = m_package->impersonateSecurityContext(context);
    if (sspi::failed(impersonated)) {
        // The branches only choose the trace text; each of them ends in the same refusal.
        if (impersonated == sspi::SEC_E_INVALID_HANDLE) {
            QLOG_DEBUG << "Handle passed to ImpersonateSecurityContext is not valid.";
        } else if (impersonated == sspi::SEC_E_NO_IMPERSONATION) {
            QLOG_DEBUG << "Client could not be impersonated.";
        } else if (impersonated == sspi::SEC_E_UNSUPPORTED_FUNCTION) {
            QLOG_DEBUG << "ImpersonateSecurityContext function is not supported.";
        } else {
            QLOG_DEBUG << "No idea why, but ";
        }
        QLOG_DEBUG << "Impersonation failed: " << statusText(impersonated);
        fail();
    }
    QLOG_DEBUG << "Impersonation succeded.";
    // Asked after impersonation, so this is the client's account name, unlike `before`.
    const std::wstring client = sspi::GetUserNameW();
    QLOG_DEBUG << "Negotiation done. Current username: <" << toUtf8(client) << ">";
    return client;
}

int SecurityContextManager::GenServerContext(const std::string& input, std::string& output, int& done,
                                             int newConversation, sspi::CredHandle& credentials,
                                             sspi::CtxtHandle& context) {
    QLOG_DEBUG << "Token buffer received " << input.size() << " bytes.";
    // `output` is filled here and may still be changed by the completion step below, so it must
    // not be used before that step is over.
    const sspi::SECURITY_STATUS status =
        m_package->acceptSecurityContext(credentials, context, newConversation != 0, input, output);
    // A failing status is only traced at this point. It passes through the lines below unchanged
    // and is refused after the switch.
    if (sspi::failed(status)) {
        QLOG_DEBUG << "AcceptSecurityContext failed: " << statusText(status);
    }
    // These two statuses mean the token in `output` is not finished until the package has
    // completed it. The other statuses skip the step.
    if (status == sspi::SEC_I_COMPLETE_NEEDED || status == sspi::SEC_I_COMPLETE_AND_CONTINUE) {
        QLOG_DEBUG << "Token needs to be completed.";
        const sspi::SECURITY_STATUS completed = m_package->completeAuthToken(context, output);
        if (sspi::failed(completed)) {
            QLOG_DEBUG << "Complete failed: " << statusText(completed);
            fail();
        }
        QLOG_DEBUG << "Complete succeded.";
    } else {
        QLOG_DEBUG << "Dont need to complete token.";
    }
    QLOG_DEBUG << "Token buffer generated " << output.size() << " bytes.";
    // Only the two "continue" statuses give 0. A failing status gives 1 as well, but the caller
    // never reads it because the switch then leads to an exception.
    done = (status == sspi::SEC_I_CONTINUE_NEEDED || status == sspi::SEC_I_COMPLETE_AND_CONTINUE) ? 0 : 1;

    switch (status) {
        case sspi::SEC_E_OK:
            QLOG_DEBUG << "Function succeeded. The security context received from the client was accepted.";
            return 1;
        case sspi::SEC_I_CONTINUE_NEEDED:
            QLOG_DEBUG << "Function succeeded. The server must send the output token to the client and wait for a "
                          "returned token.";
            QLOG_DEBUG << "The returned token should be passed in pInput for another call to AcceptSecurityContext.";
            return 1;
        case sspi::SEC_I_COMPLETE_NEEDED:
            QLOG_DEBUG << "Function succeeded. The server must finish building the message from the client and then "
                          "call the CompleteAuthToken function.";
            return 1;
        case sspi::SEC_I_COMPLETE_AND_CONTINUE:
            QLOG_DEBUG << "Function succeeded. The server must call CompleteAuthToken and pass the output token to "
                          "the client.";
            QLOG_DEBUG << "The server then waits for a return token from the client and then makes another call to "
                          "AcceptSecurityContext.";
            return 1;
        case sspi::SEC_E_INSUFFICIENT_MEMORY:
            QLOG_DEBUG << "Function failed. There is not enough memory available to complete the requested action.";
            break;
        case sspi::SEC_E_INVALID_HANDLE:
            QLOG_DEBUG << "Function failed. The handle passed to the function is not valid.";
            break;
        case sspi::SEC_E_INTERNAL_ERROR:
            QLOG_DEBUG << "Function failed. An error occurred that did not map to an SSPI error code.";
            break;
        case sspi::SEC_E_INVALID_TOKEN:
            QLOG_DEBUG << "Function failed. The token passed to the function is not valid.";
            break;
        case sspi::SEC_E_LOGON_DENIED:
            QLOG_DEBUG << "Logon failed.";
            break;
        case sspi::SEC_E_NO_AUTHENTICATING_AUTHORITY:
            QLOG_DEBUG << "Function failed. No authority could be contacted for authentication. ";
            break;
        // A status not listed above is judged by its failure flag alone: a non-failing one returns
        // 1 with `done` already set to 1, a failing one is refused below.
        default:
            if (!sspi::failed(status)) {
                return 1;
            }
            break;
    }
    // Every failing status ends the negotiation: a refused or unproven client never goes on to
    // impersonation.
    fail();
}

bool SecurityContextManager::IsThreadImpersonated() { return sspi::isThreadImpersonated(); }

}  // namespace cgictl
