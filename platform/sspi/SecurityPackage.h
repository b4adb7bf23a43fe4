#pragma once
// The server side of the "Negotiate" package as the authentication step sees it: status codes,
// opaque credential and context handles, and the package operations. The real package is
// GssSecurityPackage; tests put a scripted one in its place.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sspi {

typedef std::int32_t SECURITY_STATUS;

// Success and information codes (not below zero) and failure codes (below zero).
constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<SECURITY_STATUS>(0x80090300u);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301u);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<SECURITY_STATUS>(0x80090302u);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<SECURITY_STATUS>(0x80090304u);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308u);
constexpr SECURITY_STATUS SEC_E_NO_IMPERSONATION = static_cast<SECURITY_STATUS>(0x8009030Bu);
constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<SECURITY_STATUS>(0x8009030Cu);
constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030Eu);
constexpr SECURITY_STATUS SEC_E_NO_AUTHENTICATING_AUTHORITY = static_cast<SECURITY_STATUS>(0x80090311u);

inline bool failed(SECURITY_STATUS status) { return status < 0; }

// Opaque handles owned by whoever holds them (the session record); the last holder releases the
// underlying credentials or context. Empty means no handle.
typedef boost::shared_ptr<void> CredHandle;
typedef boost::shared_ptr<void> CtxtHandle;

// One security package on the accepting side. A handle is only ever passed back to the package
// that made it. Implementations are thread-safe across different handles; one handle is used by
// one thread at a time.
class ISecurityPackage {
public:
    virtual ~ISecurityPackage() = default;

    // The largest client token the package accepts, in bytes (cbMaxToken).
    virtual std::uint32_t maxTokenSize() const = 0;

    // Acquires inbound credentials for the service, replacing `credentials`.
    virtual SECURITY_STATUS acquireCredentialsHandle(CredHandle& credentials) = 0;

    // Accepts one client token. isNew starts a new context in `context` (dropping a previous
    // one); otherwise continues it. `output` receives the token for the client (may be empty).
    // SEC_I_CONTINUE_NEEDED: the client must send another token; SEC_E_OK: complete.
    virtual SECURITY_STATUS acceptSecurityContext(const CredHandle& credentials, CtxtHandle& context, bool isNew,
                                                  const std::string& input, std::string& output) = 0;

    // Finishes an output token for the packages that need it; others succeed without change.
    virtual SECURITY_STATUS completeAuthToken(const CtxtHandle& context, std::string& output) = 0;

    // The mechanism a complete context negotiated (e.g. "Kerberos"); empty when unknown.
    virtual std::string negotiatedPackageName(const CtxtHandle& context) = 0;

    // Makes the calling thread act as the context's client (see ThreadIdentity.h). Refused with
    // SEC_E_NO_IMPERSONATION unless the context is complete and names a client.
    virtual SECURITY_STATUS impersonateSecurityContext(const CtxtHandle& context) = 0;

    // Returns the calling thread to its own identity.
    virtual SECURITY_STATUS revertSecurityContext(const CtxtHandle& context) = 0;
};

}  // namespace sspi
