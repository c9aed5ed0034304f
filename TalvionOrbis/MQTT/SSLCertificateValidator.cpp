/*
 * Loads a certificate from a file, compares its public key with the server's and reports the
 * verdict through a callback. Each early exit reports false, so true needs every step to succeed.
 */
#include "MQTT/SSLCertificateValidator.h"

#include <memory>

#include <QFile>

#include <openssl/evp.h>

#include "Logger/AppLogger.h"

namespace orbis {

namespace {
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
}  // namespace

void SSLCertificateValidator::validate(const QString& localCertificateURL, const X509* serverCertificate,
                                       const std::function<void(bool)>& completion) const {
    // Captures by reference, which holds because it runs only before validate returns. An empty
    // completion still gets its log line.
    auto finish = [&](const std::string& line, bool accepted) {
        LOG_INFO("[SSLValidator] " + line);
        if (completion) completion(accepted);
    };

    QFile file(localCertificateURL);
    if (!file.open(QIODevice::ReadOnly)) {
        finish("Failed to get local certificate's data: " + file.errorString().toStdString(), false);
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so a read error shows only here.
    if (file.error() != QFileDevice::NoError) {
        finish("Failed to get local certificate's data: " + file.errorString().toStdString(), false);
        return;
    }

    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    std::unique_ptr<X509, X509Deleter> local(d2i_X509(nullptr, &cursor, bytes.size()));
    // d2i_X509 moves the cursor past what it parsed; stopping short of the end means trailing
    // bytes, and the file is refused.
    if (!local || cursor != reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size()) {
        finish("Failed to load local certificate", false);
        return;
    }
    // Borrowed from the certificate: it must not be freed and lives only as long as `local`.
    const EVP_PKEY* localKey = X509_get0_pubkey(local.get());
    if (localKey == nullptr) {
        finish("Failed to extract public key from local certificate", false);
        return;
    }
    const EVP_PKEY* serverKey = serverCertificate != nullptr ? X509_get0_pubkey(serverCertificate) : nullptr;
    // EVP_PKEY_eq returns negative values for keys it cannot compare, such as different types, so
    // only 1 counts as equal.
    if (serverKey == nullptr || EVP_PKEY_eq(localKey, serverKey) != 1) {
        finish("Certificate validation failed", false);
        return;
    }
    finish("Certificate validation succeeded", true);
}

}  // namespace orbis
