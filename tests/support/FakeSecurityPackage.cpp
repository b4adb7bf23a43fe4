/*
 * Acts as the server side of a handshake, driven by the token text. Accepting creates or continues
 * a FakeContext, and impersonation later gives that context's client to the thread identity
 * functions. State between legs lives in the context handle, so exchanges with separate contexts
 * do not affect each other's outcome.
 */
#include "tests/support/FakeSecurityPackage.h"

#include "frame/Encoding.h"
#include "frame/TextConversion.h"
#include "platform/sspi/ThreadIdentity.h"

#include <boost/make_shared.hpp>

#include <cstdlib>

namespace quillon_test {

namespace {

struct FakeContext {
    bool complete = false;
    std::wstring client;
};

}  // namespace

sspi::SECURITY_STATUS FakeSecurityPackage::acquireCredentialsHandle(sspi::CredHandle& credentials) {
    if (sspi::failed(acquireStatus)) {
        return acquireStatus;
    }
    // The number is not read here; the handle only has to be non-null to pass the check in
    // acceptSecurityContext.
    credentials = boost::make_shared<int>(1);
    return sspi::SEC_E_OK;
}

sspi::SECURITY_STATUS FakeSecurityPackage::acceptSecurityContext(const sspi::CredHandle& credentials,
                                                                 sspi::CtxtHandle& context, bool isNew,
                                                                 const std::string& input, std::string& output) {
    ++accepts;
    lastIsNew = isNew ? 1 : 0;
    if (!credentials || (!isNew && !context)) {
        return sspi::SEC_E_INVALID_HANDLE;
    }
    // Made before the token is read, so even a refused first token leaves the caller an incomplete
    // context.
    if (isNew) {
        context = boost::make_shared<FakeContext>();
    }
    auto& ctx = *static_cast<FakeContext*>(context.get());
    // Tested before the continuation, so a second leg can be refused too. "status:8009030C" is
    // parsed from its eighth character as hexadecimal and returns 0x8009030C.
    if (input.compare(0, 7, "status:") == 0) {
        return static_cast<sspi::SECURITY_STATUS>(std::strtoul(input.c_str() + 7, nullptr, 16));
    }
    if (!isNew) {
        ctx.complete = true;
        ctx.client = L"second";
        return sspi::SEC_E_OK;
    }
    if (input == "continue") {
        output = "server-leg";
        return sspi::SEC_I_CONTINUE_NEEDED;
    }
    if (input.compare(0, 5, "name:") == 0) {
        ctx.complete = true;
        ctx.client = toWide(input.substr(5));
        return sspi::SEC_E_OK;
    }
    return sspi::SEC_E_INVALID_TOKEN;
}

sspi::SECURITY_STATUS FakeSecurityPackage::impersonateSecurityContext(const sspi::CtxtHandle& context) {
    const auto* ctx = static_cast<const FakeContext*>(context.get());
    // A context still at "continue" has no client yet, so it cannot be impersonated.
    if (ctx == nullptr || !ctx->complete) {
        return sspi::SEC_E_NO_IMPERSONATION;
    }
    sspi::impersonateUser(ctx->client);
    return sspi::SEC_E_OK;
}

sspi::SECURITY_STATUS FakeSecurityPackage::revertSecurityContext(const sspi::CtxtHandle& /*context*/) {
    sspi::revertToSelf();
    return sspi::SEC_E_OK;
}

std::string encoded(const std::string& raw) {
    return base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

}  // namespace quillon_test
