#pragma once

#include <optional>
#include <string>

#include <QString>

#include "MQTT/MQTTClient.h"

namespace orbis {

class BackendHosts;

// The application's own pinned broker certificate, the resource "mqtt" of type "der". The build
// puts it there from the CMake cache variable ORBIS_MQTT_CERTIFICATE; a build without one has none.
QString bundledBrokerCertificatePath();

// Looks up the pinned certificate at every handshake: the file named by `overrideFile` (the
// settings' "mqttCertificateFile") when one is named, else the bundled resource; none when that
// file or resource does not exist.
MQTTClient::CertificateLocator brokerCertificateLocator(std::optional<std::string> overrideFile);
// The same with the file that `hosts` names.
MQTTClient::CertificateLocator brokerCertificateLocator(const BackendHosts& hosts);

}  // namespace orbis
