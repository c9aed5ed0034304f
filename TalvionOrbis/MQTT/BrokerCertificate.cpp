/*
 * Chooses the file that holds the broker's pinned certificate and wraps it in a lookup for the
 * MQTT client.
 */
#include "MQTT/BrokerCertificate.h"

#include <QFileInfo>

#include "MQTT/MQTTTopics.h"
#include "Shared/API/BackendHosts.h"

namespace orbis {

QString bundledBrokerCertificatePath() {
    return QStringLiteral(":/orbis/certificates/%1.%2")
        .arg(QString::fromLatin1(kMQTTCertificateResourceName), QString::fromLatin1(kMQTTCertificateResourceType));
}

MQTTClient::CertificateLocator brokerCertificateLocator(std::optional<std::string> overrideFile) {
    // The path is chosen once, and a named file that is missing does not fall back to the bundled
    // one.
    const QString path = overrideFile ? QString::fromStdString(*overrideFile) : bundledBrokerCertificatePath();
    return [path]() -> std::optional<QString> {
        const QFileInfo info(path);
        // Tested at each call, so a file added or removed later is noticed.
        if (!info.exists() || !info.isFile()) return std::nullopt;
        return path;
    };
}

MQTTClient::CertificateLocator brokerCertificateLocator(const BackendHosts& hosts) {
    return brokerCertificateLocator(hosts.mqttCertificateFile());
}

}  // namespace orbis
