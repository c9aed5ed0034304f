/*
 * Builds short-lived certificate chains in memory with OpenSSL and hands them out as PEM text.
 * create() makes a self-signed root and a leaf signed by it, while reissuedUnderNewRoot() puts the
 * existing leaf key under a fresh root. Both go through makeCert(), and sign() passes the stored
 * PEM strings to signFile(). The root's private key is not kept, so no further leaf can be issued
 * under a root once the call returns.
 */
#include "codesign/testing/TestSigningIdentity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "codesign/StaticCode.h"

namespace platform::codesign::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() {
    Key k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("EC key generation failed");
    return k;
}

// The context supplies the certificates that values such as "hash" and "keyid" are computed from,
// so the subject's public key must already be set. X509_add_ext stores a copy, hence the free at
// the end.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate: it becomes its own issuer, and issuerKey must
// then be the subject's own key.
Cert makeCert(const std::string& cn, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    static long serial = 1000;
    Cert c(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), ++serial);
    // Starting an hour back tolerates small clock differences; the end lies 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c.get(), subjectKey);
    X509* iss = issuer ? issuer : c.get();
    // The subject key identifier comes first because "keyid:always" reads it from the issuer,
    // which for a root is this same certificate.
    addExt(c.get(), iss, NID_subject_key_identifier, "hash");
    addExt(c.get(), iss, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        addExt(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
        addExt(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        addExt(c.get(), iss, NID_key_usage, "critical,digitalSignature");
        addExt(c.get(), iss, NID_ext_key_usage, "codeSigning");
    }
    // Signing comes last, since the signature covers all the fields and extensions set above.
    if (X509_sign(c.get(), issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    return c;
}

std::string pem(X509* c) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, c);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO
    // is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and readKey() needs no passphrase.
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

Key readKey(const std::string& text) {
    BIO* b = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Key k(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    return k;
}

}  // namespace

TestSigningIdentity TestSigningIdentity::create(const std::string& commonName) {
    Key rootKey = newKey();
    Cert root = makeCert(commonName + " Root", rootKey.get(), nullptr, rootKey.get(), true);
    Key leafKey = newKey();
    Cert leaf = makeCert(commonName, leafKey.get(), root.get(), rootKey.get(), false);
    return {pem(leaf.get()), pem(leafKey.get()), pem(root.get())};
}

TestSigningIdentity TestSigningIdentity::reissuedUnderNewRoot(const std::string& commonName) const {
    // Keeping the key gives the new leaf the same public key, so the stored private key still fits
    // it.
    Key leafKey = readKey(privateKeyPem);
    Key rootKey = newKey();
    Cert root = makeCert(commonName + " Root", rootKey.get(), nullptr, rootKey.get(), true);
    Cert leaf = makeCert(commonName, leafKey.get(), root.get(), rootKey.get(), false);
    return {pem(leaf.get()), privateKeyPem, pem(root.get())};
}

void TestSigningIdentity::sign(const std::string& path) const {
    signFile(path, certificatePem, privateKeyPem, chainPem);
}

}  // namespace platform::codesign::testing
