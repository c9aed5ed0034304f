#pragma once

#include <optional>
#include <string>

namespace orbis {

// The acknowledgement vocabulary of the push channel. The client sends one Payload on "delivered"
// for every message it decoded; "ack" and the track types exist on the wire but are never sent.
struct AckMessage {
    enum class Topic { delivered, ack };
    // The MQTT topic a payload is published on: "delivered", "ack".
    static const char* rawValue(Topic topic);

    struct Payload {
        enum class TrackType { clicked, cleared, disabled };
        // "clicked", "cleared", "disabled".
        static const char* rawValue(TrackType type);

        std::string messageID;                // "message_id", always written
        std::optional<TrackType> trackType;  // "track_type", written only when set

        // The compact JSON object, "message_id" first (e.g. {"message_id":"abc"}), as UTF-8 text.
        // Throws nlohmann::json::exception when the identifier is not valid UTF-8.
        std::string encode() const;
    };
};

}  // namespace orbis
