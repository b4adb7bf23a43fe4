#pragma once
// A scripted security package: what a client token says decides the outcome, so that
// concurrent tests need no shared script.
//   "name:<user>"      complete at once; the client is <user>
//   "continue"         another token needed; the server token is "server-leg"
//   "status:<hex>"     that status (e.g. "status:8009030C" for a denied logon)
// A context continued with any token completes as the client "second".

#include "platform/sspi/SecurityPackage.h"

#include <atomic>
#include <string>

namespace quillon_test {

class FakeSecurityPackage : public sspi::ISecurityPackage {
public:
    std::uint32_t maxToken = 12000;
    sspi::SECURITY_STATUS acquireStatus = sspi::SEC_E_OK;
    std::atomic<int> accepts{0};
    std::atomic<int> lastIsNew{-1};

    std::uint32_t maxTokenSize() const override { return maxToken; }
    sspi::SECURITY_STATUS acquireCredentialsHandle(sspi::CredHandle& credentials) override;
    sspi::SECURITY_STATUS acceptSecurityContext(const sspi::CredHandle& credentials, sspi::CtxtHandle& context,
                                                bool isNew, const std::string& input, std::string& output) override;
    sspi::SECURITY_STATUS completeAuthToken(const sspi::CtxtHandle&, std::string&) override { return sspi::SEC_E_OK; }
    std::string negotiatedPackageName(const sspi::CtxtHandle&) override { return "Fake"; }
    sspi::SECURITY_STATUS impersonateSecurityContext(const sspi::CtxtHandle& context) override;
    sspi::SECURITY_STATUS revertSecurityContext(const sspi::CtxtHandle& context) override;
};

// The base64 text of `raw`, as a client puts it after "Negotiate ".
std::string encoded(const std::string& raw);

}  // namespace quillon_test
