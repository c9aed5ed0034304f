#pragma once

#include <functional>

#include <QString>

#include <openssl/x509.h>

namespace orbis {

// The broker's pin check: the public key of the broker's leaf certificate must equal the public
// key of the certificate file shipped with the application (DER). The key alone decides: no
// chain, expiry or host-name evaluation is added. Stateless; safe on any thread.
class SSLCertificateValidator {
  public:
    // `localCertificateURL` is a file path or a Qt resource path (":/..."); `serverCertificate` is
    // the broker's leaf (none counts as a mismatch). Every outcome is logged at info level with the
    // tag "[SSLValidator]"; `completion` runs exactly once, before this returns.
    void validate(const QString& localCertificateURL, const X509* serverCertificate,
                  const std::function<void(bool)>& completion) const;
};

}  // namespace orbis
