/*
 * Parses the configured CA certificates once and later compares a caller's certificate with them.
 * Both sides go through the same strict parser and are compared as DER, so differences in PEM line
 * breaks or surrounding white space do not matter. A match returns the text encoded here, not the
 * caller's.
 */
#include "vpnprofile/TrustRoots.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace platform::vpnprofile {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool onlyWhiteSpace(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// The one certificate of `pem`; none when it holds anything else (a key, a second certificate,
// text before or after it).
X509Ptr parseOne(const std::string& pem) {
    // PEM_read_bio_X509 skips text before the first PEM block, so that text is checked here by
    // hand.
    const auto begin = pem.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos || !onlyWhiteSpace(pem.data(), begin)) return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return nullptr;
    char* rest = nullptr;
    // After the read the memory BIO holds just the unread rest; a second certificate or a key
    // would show up there.
    const long left = BIO_get_mem_data(bio.get(), &rest);
    if (left < 0 || (left > 0 && !onlyWhiteSpace(rest, static_cast<std::size_t>(left)))) return nullptr;
    return cert;
}

std::string derOf(X509* cert) {
    // With a null pointer i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TrustRoots TrustRoots::fromPem(const std::vector<std::string>& pems) {
    TrustRoots roots;
    for (std::size_t i = 0; i < pems.size(); ++i) {
        auto cert = parseOne(pems[i]);
        const std::string which = "IKEv2 trust root " + std::to_string(i + 1);
        if (!cert) throw std::invalid_argument(which + " is not one PEM certificate");
        // X509_check_ca returns 0 for a certificate that is no CA and a positive number for the
        // forms it accepts.
        if (X509_check_ca(cert.get()) < 1) throw std::invalid_argument(which + " is not a CA certificate");
        auto der = derOf(cert.get());
        auto pem = pemOf(cert.get());
        if (der.empty() || pem.empty()) throw std::invalid_argument(which + " cannot be encoded again");
        // The two vectors run in parallel: match() finds index i in der_ and returns pem_[i], so
        // they must grow together.
        roots.der_.push_back(std::move(der));
        roots.pem_.push_back(std::move(pem));
    }
    return roots;
}

std::optional<std::string> TrustRoots::match(const std::string& callerPem) const {
    auto cert = parseOne(callerPem);
    if (!cert) return std::nullopt;
    const auto der = derOf(cert.get());
    for (std::size_t i = 0; i < der_.size(); ++i) {
        // An empty DER means that encoding failed and must match nothing.
        if (!der.empty() && der == der_[i]) return pem_[i];
    }
    return std::nullopt;
}

}  // namespace platform::vpnprofile
