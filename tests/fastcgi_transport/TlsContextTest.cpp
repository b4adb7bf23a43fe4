/*
 * Checks the TLS side of the FastCGI transport with real OpenSSL objects. Two tests generate a
 * fresh key and certificate pair and inspect it or the server context built from it; the third
 * writes the certificate's PEM text to a temporary folder. Generation is asserted first, as the
 * later steps use its result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "cctool/UniqueFd.h"
#include "fastcgi_transport/CertificateFile.h"
#include "fastcgi_transport/TlsContext.h"
#include "tests/support/TempDirectory.h"

namespace {

TEST(TlsContextTest, CertificateIsSelfSignedRsa2048WithSha256ForLocalhost) {
    cgictl::ServerIdentity identity;
    ASSERT_TRUE(cgictl::makeSelfSignedCertificate(identity));
    // Borrowed pointer: identity keeps ownership, so it must outlive the checks below.
    X509* certificate = identity.certificate.get();

    EXPECT_EQ(EVP_PKEY_get_base_id(identity.key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(identity.key.get()), 2048);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    // The X.509 version field counts from zero, so 2 means version 3, which extensions such as
    // alternative names need.
    EXPECT_EQ(X509_get_version(certificate), 2);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)), 0);
    // These OpenSSL checks can return a negative value on error, so they are compared with 1 and
    // not taken as booleans.
    EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_verify(certificate, identity.key.get()), 1);

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
}

TEST(TlsContextTest, ContextRefusesProtocolsBeforeTls12) {
    cgictl::ServerIdentity identity;
    ASSERT_TRUE(cgictl::makeSelfSignedCertificate(identity));
    cgictl::SslCtxPtr context = cgictl::makeServerContext(identity);
    ASSERT_TRUE(context);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
}

TEST(TlsContextTest, CertificateFileHoldsThePublicCertificateOnlyReadableByAll) {
    cgictl::ServerIdentity identity;
    ASSERT_TRUE(cgictl::makeSelfSignedCertificate(identity));
    const std::string pem = cgictl::certificatePem(identity.certificate.get());
    quillon_test::TempDirectory folder;
    const std::string path = folder.file("fastcgi-cert.pem");
    // The file description takes the bare descriptor, so folderFd has to stay open through both
    // writes.
    const cctool::UniqueFd folderFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const cgictl::CertificateFile file{folderFd.get(), "fastcgi-cert.pem", "fastcgi-cert.pem.tmp", path};

    // Writing twice proves that an existing file is replaced whole, with nothing of the first text
    // left.
    cgictl::writeCertificateFile(file, "stale");
    cgictl::writeCertificateFile(file, pem);

    EXPECT_EQ(quillon_test::readFile(path), pem);
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
