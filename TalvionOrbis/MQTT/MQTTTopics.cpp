/*
 * Keeps the topic list in a function-local static, so the returned reference stays valid until the
 * program exits.
 */
#include "MQTT/MQTTTopics.h"

namespace orbis {

const std::vector<std::string>& mqttTopics() {
    static const std::vector<std::string> topics = {
        "gateway_events",      "server_events",      "team_gateway_events", "subscription_events",
        "member_events",       "team_member_events", "settings_events",     "dns_events",
    };
    return topics;
}

}  // namespace orbis
