#pragma once
// The "Negotiate" package on MIT Kerberos GSSAPI with the SPNEGO mechanism: the service accepts
// Kerberos tickets for any principal in its keytab.

#include "platform/sspi/SecurityPackage.h"

#include <string>

namespace sspi {

// Thread-safe: keeps only the keytab name; every handle owns its GSSAPI object and releases it
// when the last copy goes.
class GssSecurityPackage : public ISecurityPackage {
public:
    // `keytab`: the acceptor keytab ("FILE:/path" or a path); empty uses KRB5_KTNAME, else the
    // system default keytab.
    explicit GssSecurityPackage(std::string keytab = std::string());

    // 48256 bytes, as the Negotiate package of the original platform; a larger token is refused.
    std::uint32_t maxTokenSize() const override;
    // SEC_E_NO_CREDENTIALS when the keytab cannot be used.
    SECURITY_STATUS acquireCredentialsHandle(CredHandle& credentials) override;
    // GSS_S_COMPLETE is SEC_E_OK and GSS_S_CONTINUE_NEEDED is SEC_I_CONTINUE_NEEDED; a malformed
    // or foreign token is SEC_E_INVALID_TOKEN; a token the mechanism cannot verify (replay, clock
    // skew, expired ticket, a key the keytab lacks, a corrupt authenticator) or unusable client
    // credentials SEC_E_LOGON_DENIED; an unknown context SEC_E_INVALID_HANDLE; anything else
    // SEC_E_INTERNAL_ERROR. Every failure leaves the context unable to impersonate.
    SECURITY_STATUS acceptSecurityContext(const CredHandle& credentials, CtxtHandle& context, bool isNew,
                                          const std::string& input, std::string& output) override;
    SECURITY_STATUS completeAuthToken(const CtxtHandle& context, std::string& output) override;
    std::string negotiatedPackageName(const CtxtHandle& context) override;
    // The thread acts as the client principal's name without "@REALM".
    SECURITY_STATUS impersonateSecurityContext(const CtxtHandle& context) override;
    SECURITY_STATUS revertSecurityContext(const CtxtHandle& context) override;

    // The client principal of a complete context ("user@REALM"); empty otherwise.
    static std::string clientPrincipal(const CtxtHandle& context);

private:
    std::string m_keytab;
};

// "user@REALM" without "@REALM" (the last "@" and what follows).
std::string bareUserName(const std::string& principal);

}  // namespace sspi
