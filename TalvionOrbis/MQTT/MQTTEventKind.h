#pragma once

#include <optional>
#include <string_view>

namespace orbis {

// What a push event asks the application to do.
enum class MQTTEventKind { servers, userServices, organizationSettings, userInvalid, userActive, sablegateDNSServers };

// The kind of a push event's type, compared exactly (case and whitespace count); none for any
// other type.
std::optional<MQTTEventKind> mqttEventKind(std::string_view eventType);

}  // namespace orbis
