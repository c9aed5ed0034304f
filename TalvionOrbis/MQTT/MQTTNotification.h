#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include "MQTT/AnyDecodable.h"

namespace orbis {

// One push message as the broker delivers it: a JSON document decoded strictly, all or nothing.
// Required members must be present with the stated JSON type; optional members ("notification",
// "event") may be missing or null, and their own members are required only when they are there.
// Members not named here are ignored at every level. Read-only: never encoded.
struct MQTTNotification {
    struct Message {
        struct Data {
            // What happened on the backend.
            struct Event {
                std::string type;                                // "type"
                std::map<std::string, AnyDecodable> attributes;  // "attributes" (may be empty)
            };
            // Delivery bookkeeping of the broker side.
            struct Metadata {
                bool acked = false;     // "acked" (true or false)
                std::string messageID;  // "message_id"
                std::string targetUID;  // "target_uid"
            };

            std::optional<Event> event;  // "event"
            Metadata metadata;           // "metadata"
        };

        // A human-readable notice that may come with the event.
        struct Notification {
            struct Action {
                std::string name;  // "name"
                QUrl url;          // "url", a valid absolute URL
            };

            std::string title;            // "title"
            std::string body;             // "body"
            std::vector<Action> actions;  // "actions" (may be empty)
        };

        Data data;                                 // "data"
        std::optional<Notification> notification;  // "notification"
    };

    Message message;  // "message"

    // Arrays and objects nested deeper than this fail a payload before it is parsed, so that a
    // hostile document cannot exhaust the stack of the thread that decodes it.
    static constexpr int kMaximumNesting = 256;

    // Decodes a JSON value (ObjectDecoder's hook); throws BackendClientKit::DecodingError naming
    // the member that failed.
    static MQTTNotification decode(const nlohmann::json& json);

    // Decodes a message payload as it arrives: bytes that are not UTF-8 give no text (`empty`),
    // text that is not JSON throws the parser's error, a top-level scalar `invalidJSON`, and any
    // other mismatch `cantDecode` (ObjectDecoder's errors).
    static MQTTNotification decodePayload(std::string_view payload);
};

// The payload as text when it is well-formed UTF-8, none otherwise.
std::optional<std::string> utf8Text(std::string_view bytes);

}  // namespace orbis
