#include "fastcgi_transport/TlsContext.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace cgictl {

namespace {

constexpr long kValiditySeconds = 315360000;  // 3650 days

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

bool addSubjectAltName(X509* certificate) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    const std::string value = std::string("DNS:") + kCertificateCommonName + ",IP:127.0.0.1";
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool fillCertificate(X509* certificate, EVP_PKEY* key) {
    if (X509_set_version(certificate, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds) == nullptr ||
        X509_set_pubkey(certificate, key) != 1) {
        return false;
    }
    X509_NAME* name = X509_get_subject_name(certificate);
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(kCertificateCommonName), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate, name) != 1 || !addSubjectAltName(certificate)) {
        return false;
    }
    return X509_sign(certificate, key, EVP_sha256()) > 0;
}

}  // namespace

bool makeSelfSignedCertificate(ServerIdentity& identity) {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    X509Ptr certificate(X509_new());
    if (!key || !certificate || !fillCertificate(certificate.get(), key.get())) {
        return false;
    }
    identity.certificate = std::move(certificate);
    identity.key = std::move(key);
    return true;
}

SslCtxPtr makeServerContext(const ServerIdentity& identity) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
        return nullptr;
    }
    // Reads and writes wait in steps of their own on a non-blocking socket; a peer that
    // closes without close-notify ends the stream like one that sends it. A connection between requests holds
    // no record buffers: a kept connection costs a few kilobytes while idle.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A request's records arrive in one read rather than a read per record head and body; what was read
    // ahead counts as pending (SSL_has_pending) for the wait on the next request.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    return ctx;
}

std::string certificatePem(X509* certificate) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace cgictl
