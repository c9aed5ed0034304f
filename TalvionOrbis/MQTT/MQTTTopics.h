#pragma once

#include <string>
#include <vector>

namespace orbis {

// The eight event topics the push client subscribes to after every accepted connection, in order.
// Made once, thread-safely, on first use.
const std::vector<std::string>& mqttTopics();

// The pinned broker certificate: the application's resource of this name and type (one X.509
// certificate in DER form; only its public key is used).
inline constexpr const char* kMQTTCertificateResourceName = "mqtt";
inline constexpr const char* kMQTTCertificateResourceType = "der";

}  // namespace orbis
