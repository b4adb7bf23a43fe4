/*
 * Drives the client half of a Negotiate exchange through GSSAPI. The constructor imports the
 * service name, firstToken opens the context, and acceptServerToken feeds the server's reply into
 * that same context, so the calls must come in that order on one object.
 */
#include "tests/support/KerberosClient.h"

#include "frame/Encoding.h"

#include <gssapi/gssapi.h>

#include <stdexcept>

namespace quillon_test {

namespace {

gss_OID_desc g_spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

}  // namespace

struct KerberosClient::State {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;

    OM_uint32 step(const std::string& input, std::string& output) {
        gss_buffer_desc in = {input.size(), const_cast<char*>(input.data())};
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        OM_uint32 minor = 0;
        // An empty input is passed as no buffer, as the opening call requires. That call replaces
        // GSS_C_NO_CONTEXT with a real context, which later calls continue.
        const OM_uint32 major = gss_init_sec_context(
            &minor, GSS_C_NO_CREDENTIAL, &context, target, &g_spnego, GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
            input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr, nullptr);
        output.assign(static_cast<const char*>(out.value), out.length);
        // GSSAPI allocated this buffer, so it is released after the copy and before the error
        // check can throw.
        gss_release_buffer(&minor, &out);
        if (GSS_ERROR(major)) {
            throw std::runtime_error("gss_init_sec_context failed");
        }
        return major;
    }
};

KerberosClient::KerberosClient() : m_state(new State) {
    const std::string service = "HTTP@localhost";
    gss_buffer_desc name = {service.size(), const_cast<char*>(service.data())};
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &m_state->target))) {
        throw std::runtime_error("gss_import_name failed");
    }
}

KerberosClient::~KerberosClient() {
    OM_uint32 minor = 0;
    if (m_state->context != GSS_C_NO_CONTEXT) {
        gss_delete_sec_context(&minor, &m_state->context, GSS_C_NO_BUFFER);
    }
    gss_release_name(&minor, &m_state->target);
}

std::string KerberosClient::firstToken() {
    std::string token;
    m_state->step(std::string(), token);
    return token;
}

bool KerberosClient::acceptServerToken(const std::string& token) {
    std::string ignored;
    // GSS_S_CONTINUE_NEEDED is not an error to step, so an unfinished exchange gives false rather
    // than an exception.
    return m_state->step(token, ignored) == GSS_S_COMPLETE;
}

std::string negotiateToken() {
    // The client and its context end with this call, so the server's reply to this token cannot be
    // checked afterwards.
    KerberosClient client;
    const std::string token = client.firstToken();
    return base64Encode(reinterpret_cast<const unsigned char*>(token.data()), token.size());
}

}  // namespace quillon_test
