/*
 * Accepts SPNEGO logons through GSSAPI and lets the calling thread act as the proven client.
 * Credentials acquired first are passed to acceptSecurityContext, which takes one client token per
 * call until it returns SEC_E_OK, while the context handle carries the exchange's state between
 * calls. Only the completing call records the client and the mechanism, and impersonation and the
 * package name are answered from that record. Both kinds of handle are shared pointers to void, so
 * dropping the last copy releases the GSSAPI object.
 */
#include "platform/sspi/GssSecurityPackage.h"

#include "platform/com/Bstr.h"
#include "platform/sspi/ThreadIdentity.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <boost/make_shared.hpp>

namespace sspi {

namespace {

// The number is the byte length of the encoded OID without the string's terminator, so it must
// change together with the bytes.
gss_OID_desc g_spnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc g_krb5Oid = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

// GSSAPI objects owned by the handles.
struct GssCredentials {
    gss_cred_id_t handle = GSS_C_NO_CREDENTIAL;
    ~GssCredentials() {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_CREDENTIAL) {
            gss_release_cred(&minor, &handle);
        }
    }
};

struct GssContext {
    gss_ctx_id_t handle = GSS_C_NO_CONTEXT;
    // Set after client and mechanism are filled, so a context whose name lookup failed still
    // counts as incomplete and can't impersonate.
    bool complete = false;
    std::string client;     // "user@REALM" once complete
    std::string mechanism;  // "Kerberos" or empty
    ~GssContext() {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_CONTEXT) {
            gss_delete_sec_context(&minor, &handle, GSS_C_NO_BUFFER);
        }
    }
};

// Frees what GSSAPI allocated on every return path; releasing a descriptor that is still empty
// does nothing.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &desc);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::string text() const { return std::string(static_cast<const char*>(desc.value), desc.length); }
    gss_buffer_desc desc = GSS_C_EMPTY_BUFFER;
};

class Name {
public:
    Name() = default;
    ~Name() {
        OM_uint32 minor = 0;
        if (name != GSS_C_NO_NAME) {
            gss_release_name(&minor, &name);
        }
    }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    gss_name_t name = GSS_C_NO_NAME;
};

// The first two tests compare the whole word, so they match only codes without supplementary bits;
// anything else is sorted by its routine error first.
SECURITY_STATUS acceptStatus(OM_uint32 major) {
    if (major == GSS_S_COMPLETE) {
        return SEC_E_OK;
    }
    if (major == GSS_S_CONTINUE_NEEDED) {
        return SEC_I_CONTINUE_NEEDED;
    }
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_DEFECTIVE_TOKEN:
        case GSS_S_BAD_MECH:
            return SEC_E_INVALID_TOKEN;
        case GSS_S_BAD_SIG:
        case GSS_S_DEFECTIVE_CREDENTIAL:
        case GSS_S_CREDENTIALS_EXPIRED:
        case GSS_S_NO_CRED:
        case GSS_S_BAD_BINDINGS:
            return SEC_E_LOGON_DENIED;
        case GSS_S_NO_CONTEXT:
            return SEC_E_INVALID_HANDLE;
        default:
            break;
    }
    // Reached when the routine error is none of the above, zero included: GSS_S_COMPLETE with
    // GSS_S_OLD_TOKEN set is not equal to GSS_S_COMPLETE, lands here and is denied.
    if (GSS_SUPPLEMENTARY_INFO(major) & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN)) {
        return SEC_E_LOGON_DENIED;
    }
    // A general failure of the Kerberos mechanism (replay, clock skew, an expired ticket, a key the
    // keytab lacks, a corrupt authenticator): the client is not proven.
    return GSS_ROUTINE_ERROR(major) == GSS_S_FAILURE ? SEC_E_LOGON_DENIED : SEC_E_INTERNAL_ERROR;
}

// The cast checks nothing, so the handle must be one that acceptSecurityContext made; an empty
// handle gives null.
GssContext* contextOf(const CtxtHandle& context) { return static_cast<GssContext*>(context.get()); }

}  // namespace

GssSecurityPackage::GssSecurityPackage(std::string keytab) : m_keytab(std::move(keytab)) {}

std::uint32_t GssSecurityPackage::maxTokenSize() const { return 48256; }

SECURITY_STATUS GssSecurityPackage::acquireCredentialsHandle(CredHandle& credentials) {
    auto acquired = boost::make_shared<GssCredentials>();
    gss_OID_set_desc mechanisms = {1, &g_spnegoOid};
    // Borrows m_keytab's characters, which outlive the call below.
    gss_key_value_element_desc keytab = {"keytab", m_keytab.c_str()};
    gss_key_value_set_desc store = {1, &keytab};
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT,
                              m_keytab.empty() ? GSS_C_NO_CRED_STORE : &store, &acquired->handle, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        return SEC_E_NO_CREDENTIALS;
    }
    // Assigned only on success, so a failed acquisition leaves the caller's earlier credentials in
    // place.
    credentials = acquired;
    return SEC_E_OK;
}

SECURITY_STATUS GssSecurityPackage::acceptSecurityContext(const CredHandle& credentials, CtxtHandle& context,
                                                          bool isNew, const std::string& input, std::string& output) {
    auto* creds = static_cast<GssCredentials*>(credentials.get());
    if (creds == nullptr || (!isNew && contextOf(context) == nullptr)) {
        return SEC_E_INVALID_HANDLE;
    }
    if (isNew) {
        // Replaces the caller's handle before the token is examined, so even a rejected first
        // token leaves a new, incomplete context there.
        context = boost::make_shared<GssContext>();
    }
    GssContext& ctx = *contextOf(context);
    // A finished context takes no further token; its recorded client can't be replaced by a later
    // exchange.
    if (ctx.complete) {
        return SEC_E_INVALID_HANDLE;
    }
    gss_buffer_desc in = {input.size(), const_cast<char*>(input.data())};
    Buffer out;
    Name client;
    gss_OID mechanism = GSS_C_NO_OID;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_accept_sec_context(&minor, &ctx.handle, creds->handle, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                                   &client.name, &mechanism, &out.desc, nullptr, nullptr, nullptr);
    // Copied before the status is tested, because an unfinished or failed step may also produce a
    // token for the client.
    output = out.text();
    if (major != GSS_S_COMPLETE) {
        return acceptStatus(major);
    }
    Buffer display;
    if (GSS_ERROR(gss_display_name(&minor, client.name, &display.desc, nullptr))) {
        return SEC_E_INTERNAL_ERROR;
    }
    ctx.client = display.text();
    // The mechanism OID belongs to the library and is not released here. Any mechanism other than
    // Kerberos leaves the name empty.
    ctx.mechanism = mechanism != GSS_C_NO_OID && gss_oid_equal(mechanism, &g_krb5Oid) ? "Kerberos" : "";
    ctx.complete = true;
    return SEC_E_OK;
}

SECURITY_STATUS GssSecurityPackage::completeAuthToken(const CtxtHandle& /*context*/, std::string& /*output*/) {
    return SEC_E_OK;
}

std::string GssSecurityPackage::negotiatedPackageName(const CtxtHandle& context) {
    const GssContext* ctx = contextOf(context);
    return ctx != nullptr ? ctx->mechanism : std::string();
}

SECURITY_STATUS GssSecurityPackage::impersonateSecurityContext(const CtxtHandle& context) {
    const std::string principal = clientPrincipal(context);
    const std::string user = bareUserName(principal);
    // One test covers an empty handle, an incomplete context and a principal such as "@REALM",
    // since each ends as an empty name.
    if (user.empty()) {
        return SEC_E_NO_IMPERSONATION;
    }
    impersonateUser(qcom::fromUtf8(user));
    return SEC_E_OK;
}

SECURITY_STATUS GssSecurityPackage::revertSecurityContext(const CtxtHandle& /*context*/) {
    revertToSelf();
    return SEC_E_OK;
}

std::string GssSecurityPackage::clientPrincipal(const CtxtHandle& context) {
    const GssContext* ctx = contextOf(context);
    return ctx != nullptr && ctx->complete ? ctx->client : std::string();
}

std::string bareUserName(const std::string& principal) {
    // Searching from the end keeps an earlier "@" in the name: "a@b@REALM" gives "a@b", and
    // "alice" comes back unchanged.
    const std::string::size_type at = principal.rfind('@');
    return at == std::string::npos ? principal : principal.substr(0, at);
}

}  // namespace sspi
