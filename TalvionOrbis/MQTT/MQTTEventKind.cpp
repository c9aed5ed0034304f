/*
 * Maps the event type text of a push message to the kind of reaction it calls for, using one fixed
 * table in which many types share a kind.
 */
#include "MQTT/MQTTEventKind.h"

#include <array>
#include <utility>

namespace orbis {

// The whole text must match, including case, and there is no prefix rule:
// "talvion_orbis.server.removed" matches the eighth row and gives servers, while
// "talvion_orbis.server" matches none and gives no value.
std::optional<MQTTEventKind> mqttEventKind(std::string_view eventType) {
    // The size is written out, so change it together with the rows: too many rows do not compile,
    // while too few leave default-filled rows that the scan still compares.
    static constexpr std::array<std::pair<std::string_view, MQTTEventKind>, 21> kTable{{
        {"talvion_orbis.gateway.created", MQTTEventKind::servers},
        {"talvion_orbis.gateway.removed", MQTTEventKind::servers},
        {"talvion_orbis.gateway.updated", MQTTEventKind::servers},
        {"talvion_orbis.server.activated", MQTTEventKind::servers},
        {"talvion_orbis.server.created", MQTTEventKind::servers},
        {"talvion_orbis.server.gateway_attached", MQTTEventKind::servers},
        {"talvion_orbis.server.gateway_detached", MQTTEventKind::servers},
        {"talvion_orbis.server.removed", MQTTEventKind::servers},
        {"talvion_orbis.server.updated", MQTTEventKind::servers},
        {"talvion_orbis.team.gateway_attached", MQTTEventKind::servers},
        {"talvion_orbis.team.gateway_detached", MQTTEventKind::servers},
        {"talvion_orbis.team.member_attached", MQTTEventKind::servers},
        {"talvion_orbis.team.member_detached", MQTTEventKind::servers},
        {"talvion_orbis.subscription.created", MQTTEventKind::userServices},
        {"talvion_orbis.subscription.renewed", MQTTEventKind::userServices},
        {"talvion_orbis.subscription.updated", MQTTEventKind::userServices},
        {"talvion_orbis.setting.saved", MQTTEventKind::organizationSettings},
        {"talvion_orbis.member.suspended", MQTTEventKind::userInvalid},
        {"talvion_orbis.member.removed", MQTTEventKind::userInvalid},
        {"talvion_orbis.member.activated", MQTTEventKind::userActive},
        {"talvion_orbis.dns_server.updated", MQTTEventKind::sablegateDNSServers},
    }};
    // The first match wins, so a type listed twice would keep the kind of its earlier row.
    for (const auto& [type, kind] : kTable) {
        if (type == eventType) return kind;
    }
    return std::nullopt;
}

}  // namespace orbis
