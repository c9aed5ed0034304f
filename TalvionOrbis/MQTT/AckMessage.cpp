/*
 * Supplies the topic names and the JSON text for acknowledging push messages.
 */
#include "MQTT/AckMessage.h"

#include <nlohmann/json.hpp>

namespace orbis {

const char* AckMessage::rawValue(Topic topic) {
    return topic == Topic::ack ? "ack" : "delivered";
}

const char* AckMessage::Payload::rawValue(TrackType type) {
    switch (type) {
        case TrackType::clicked:
            return "clicked";
        case TrackType::cleared:
            return "cleared";
        case TrackType::disabled:
            return "disabled";
    }
    // Reached only by a value outside the enumerators; the caller still gets a valid string.
    return "clicked";
}

std::string AckMessage::Payload::encode() const {
    // Keeps insertion order, so the assignments below fix the order of the members.
    nlohmann::ordered_json object;
    object["message_id"] = messageID;
    if (trackType) object["track_type"] = rawValue(*trackType);
    return object.dump();
}

}  // namespace orbis
