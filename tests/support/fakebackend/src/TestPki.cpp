/*
 * Creates a certificate authority for tests and issues server certificates signed by it. The
 * constructor makes the CA key and self-signed certificate, keeps both in memory and writes them
 * as PEM files. Later issue calls sign with that in-memory key and take serial numbers from a
 * counter in the same object, so certificates from one object share one issuer. Building a
 * certificate follows a fixed path: fill in the fields, set the issuer, add extensions, sign, then
 * write out. Most OpenSSL and file errors end up as a std::runtime_error through fail().
 */
#include "fakebackend/TestPki.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakebackend {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("TestPki: " + what);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation failed");
    return key;
}

// `value` uses the syntax of OpenSSL configuration files, for example "critical,CA:TRUE". The
// context names issuer and subject because "hash" is computed from the subject's key and "keyid"
// is taken from the issuer's certificate. For a self-signed certificate both are the same object.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) fail("bad extension " + value);
    // The certificate gets its own copy, appended at the end (-1), so the extension made here
    // still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet; the caller adds these in that order. The
// key is not consumed: the certificate holds just its public half, and the caller keeps ownership.
Cert newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, so a peer whose clock is slightly behind still accepts
    // the certificate. It ends 30 * 24 * 3600 = 2592000 seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // This pointer belongs to the certificate, so adding the entry changes the subject in place
    // and nothing is freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

Key readKey(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) fail("cannot read " + path.string());
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key) fail("no private key in " + path.string());
    return key;
}

void writeDer(const std::filesystem::path& path, X509* cert) {
    // A null pointer makes i2d_X509 allocate the buffer itself. It is released with OPENSSL_free
    // before the write result is checked, so a failed write does not leak it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0) fail("cannot encode " + path.string());
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file != nullptr && std::fwrite(der, 1, static_cast<std::size_t>(length), file) ==
                                           static_cast<std::size_t>(length);
    if (file != nullptr) std::fclose(file);
    OPENSSL_free(der);
    if (!ok) fail("cannot write " + path.string());
    ::chmod(path.c_str(), 0644);
}

// Writes one object per call: the certificate if `cert` is set, otherwise the key, unencrypted.
// The same choice decides the final mode, 0644 for a certificate and 0600 for a key.
void writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) fail("cannot write " + path.string());
    bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    if (!ok) fail("cannot encode " + path.string());
    ::chmod(path.c_str(), cert != nullptr ? 0644 : 0600);
}

}  // namespace

struct TestPki::Impl {
    Key caKey;
    Cert caCert;
    // Serial 1 is used by the CA certificate itself, so issued certificates start at 2.
    long nextSerial = 2;
};

TestPki::TestPki(std::filesystem::path directory)
    : impl_(std::make_unique<Impl>()), directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    // Private keys are stored here, so the directory is limited to its owner.
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
    impl_->caKey = newKey();
    // The process id gives CAs of concurrently running test processes different subject names.
    impl_->caCert = newCertificate(impl_->caKey.get(), "Orbis Test CA " + std::to_string(::getpid()), 1);
    X509* ca = impl_->caCert.get();
    // Issuer equal to subject makes this a self-signed root. The signature covers the issuer and
    // the extensions, so all of them must be set before X509_sign.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates need this identifier: their "keyid:always" copies it from the CA and
    // fails if it is absent.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    if (X509_sign(ca, impl_->caKey.get(), EVP_sha256()) == 0) fail("CA signing failed");
    caCertificateFile_ = directory_ / "ca.pem";
    writePem(caCertificateFile_, ca, nullptr);
    writePem(directory_ / "ca-key.pem", nullptr, impl_->caKey.get());
}

TestPki::~TestPki() = default;

// With an existing key file the new certificate is bound to that key, which allows a renewed
// certificate over an unchanged key; an empty path generates a fresh one. Output names derive from
// the common name, so issuing the same name again in this directory replaces the earlier files.
IssuedCertificate TestPki::issueServerCertificate(const std::string& commonName,
                                                  const std::vector<std::string>& ipAddresses,
                                                  const std::vector<std::string>& dnsNames,
                                                  const std::filesystem::path& existingKeyFile) {
    Key key = existingKeyFile.empty() ? newKey() : readKey(existingKeyFile);
    Cert cert = newCertificate(key.get(), commonName, impl_->nextSerial++);
    X509* ca = impl_->caCert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    std::string san;
    for (const auto& ip : ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    for (const auto& dns : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
    if (!san.empty()) addExtension(cert.get(), ca, NID_subject_alt_name, san);
    addExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), impl_->caKey.get(), EVP_sha256()) == 0) fail("signing failed");
    IssuedCertificate issued{directory_ / (commonName + ".pem"), directory_ / (commonName + "-key.pem"),
                             directory_ / (commonName + ".der")};
    writePem(issued.certificateFile, cert.get(), nullptr);
    writeDer(issued.derCertificateFile, cert.get());
    writePem(issued.privateKeyFile, nullptr, key.get());
    return issued;
}

}  // namespace fakebackend
