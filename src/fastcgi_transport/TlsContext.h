#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace cgictl {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The server's certificate and key, made in memory at every start and never stored
// on disk (only the public certificate is written out, for the web server to verify).
struct ServerIdentity {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

// The common name of the certificate: the name the web server checks (its SNI).
inline constexpr const char* kCertificateCommonName = "localhost";

// Makes a self-signed X.509 v3 certificate on a new RSA-2048 key (exponent 65537):
// serial 0, valid from now for 3650 days, subject = issuer = CN=localhost with the same
// name as subjectAltName, signed with SHA-256. Returns false (and leaves identity empty)
// on any failure; the OpenSSL error queue tells why.
bool makeSelfSignedCertificate(ServerIdentity& identity);

// A TLS server context (TLS 1.2 or later) on the identity. Null on failure.
SslCtxPtr makeServerContext(const ServerIdentity& identity);

// The certificate in PEM form; empty on failure.
std::string certificatePem(X509* certificate);

}  // namespace cgictl
