/*
 * Turns the bytes of one push message into a typed value or throws. decodePayload first checks the
 * bytes with utf8Text, then measures the nesting of the raw text, and only then lets ObjectDecoder
 * parse it and reach decode. From there control descends through one helper for each JSON object,
 * which insists on an object before it reads members. Nested steps run inside decoding::within
 * with the member's name, which ties a failure to its place in the document. The helpers share no
 * state, and a throw at any depth abandons the whole message.
 */
#include "MQTT/MQTTNotification.h"

#include "BackendClientKit/Decoding.h"
#include "Shared/ObjectDecoder.h"

namespace orbis {

namespace {

using BackendClientKit::DecodingError;
using BackendClientKit::Json;
namespace decoding = BackendClientKit::decoding;

// Null is treated like absence, so a caller never receives a null value. The reference points into
// `object` and must not outlive it.
const Json& member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodingError(std::string(key) + ": missing");
    return *it;
}

// A member of the wrong type is still returned, so the caller's decoder rejects it instead of
// taking it for absent.
const Json* optionalMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Only absence is rejected here; an empty string passes, and requiredUrl tests for that itself.
std::string requiredText(const Json& object, const char* key) {
    auto value = decoding::text(object, key);
    if (!value) throw DecodingError(std::string(key) + ": missing");
    return *value;
}

bool requiredBoolean(const Json& object, const char* key) {
    auto value = decoding::boolean(object, key);
    if (!value) throw DecodingError(std::string(key) + ": missing");
    return *value;
}

QUrl requiredUrl(const Json& object, const char* key) {
    const std::string text = requiredText(object, key);
    // Strict mode refuses malformed input that QUrl's default mode would repair. A text without a
    // scheme, such as "push/info", parses but is relative, so the next check rejects it.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid() || url.isRelative()) throw DecodingError(std::string(key) + ": not a URL");
    return url;
}

MQTTNotification::Message::Notification::Action decodeAction(const Json& json) {
    decoding::requireObject(json, "Action");
    return {requiredText(json, "name"), requiredUrl(json, "url")};
}

MQTTNotification::Message::Notification decodeNotification(const Json& json) {
    decoding::requireObject(json, "Notification");
    MQTTNotification::Message::Notification notification;
    notification.title = requiredText(json, "title");
    notification.body = requiredText(json, "body");
    const Json& actions = member(json, "actions");
    if (!actions.is_array()) throw DecodingError("actions: type mismatch, expected an array");
    // The index becomes part of the error's context, so a fault in the second action is reported
    // under "actions[1]". One bad action fails the entire notification; none is skipped.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        notification.actions.push_back(decoding::within("actions[" + std::to_string(i) + "]",
                                                        [&] { return decodeAction(actions[i]); }));
    }
    return notification;
}

MQTTNotification::Message::Data::Event decodeEvent(const Json& json) {
    decoding::requireObject(json, "Event");
    MQTTNotification::Message::Data::Event event;
    event.type = requiredText(json, "type");
    const Json& attributes = member(json, "attributes");
    // This check must come before the loop: items() also walks arrays, using the indexes as keys,
    // so an array would otherwise pass as attributes named "0", "1" and so on.
    decoding::within("attributes", [&] { decoding::requireObject(attributes, "attributes"); });
    for (const auto& [key, value] : attributes.items()) {
        try {
            // AnyDecodable reports failures with ObjectDecoder's error type. It is rethrown below
            // as a DecodingError carrying the attribute's key, so callers of decode meet the same
            // type as for other members.
            event.attributes.emplace(key, AnyDecodable::decode(value));
        } catch (const ObjectDecoder::DecodeError& error) {
            throw DecodingError("attributes." + key + ": " + error.what());
        }
    }
    return event;
}

MQTTNotification::Message::Data::Metadata decodeMetadata(const Json& json) {
    decoding::requireObject(json, "Metadata");
    MQTTNotification::Message::Data::Metadata metadata;
    metadata.acked = requiredBoolean(json, "acked");
    metadata.messageID = requiredText(json, "message_id");
    metadata.targetUID = requiredText(json, "target_uid");
    return metadata;
}

MQTTNotification::Message::Data decodeData(const Json& json) {
    decoding::requireObject(json, "Data");
    MQTTNotification::Message::Data data;
    // An absent event leaves the field empty, but one that is present and malformed throws.
    // Metadata is required in both cases.
    if (const Json* event = optionalMember(json, "event")) {
        data.event = decoding::within("event", [&] { return decodeEvent(*event); });
    }
    data.metadata = decoding::within("metadata", [&] { return decodeMetadata(member(json, "metadata")); });
    return data;
}

MQTTNotification::Message decodeMessage(const Json& json) {
    decoding::requireObject(json, "Message");
    MQTTNotification::Message message;
    message.data = decoding::within("data", [&] { return decodeData(member(json, "data")); });
    if (const Json* notification = optionalMember(json, "notification")) {
        message.notification =
            decoding::within("notification", [&] { return decodeNotification(*notification); });
    }
    return message;
}

// Deepest nesting of arrays and objects in a JSON text, counted outside strings; stops counting
// once `limit` is passed.
int nestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is consumed unseen, so an escaped quote does not end
            // the string and an escaped backslash does not escape the quote behind it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Brackets inside strings never get here: [{"a":"[["}] gives 2, not 4.
            if (++depth > deepest) deepest = depth;
            // The result is therefore at most limit + 1, which is enough for the caller's
            // comparison but is not the true depth of a deeper text.
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            // Closing brackets are not matched to their openers by kind; malformed text is left
            // for the parser to report.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

MQTTNotification MQTTNotification::decode(const Json& json) {
    decoding::requireObject(json, "MQTTNotification");
    MQTTNotification notification;
    notification.message = decoding::within("message", [&] { return decodeMessage(member(json, "message")); });
    return notification;
}

MQTTNotification MQTTNotification::decodePayload(std::string_view payload) {
    auto text = utf8Text(payload);
    // Exactly 256 levels pass and 257 throw. Absent text skips the check and goes on to
    // ObjectDecoder, which reports it as empty.
    if (text && nestingDepth(*text, kMaximumNesting) > kMaximumNesting) {
        throw ObjectDecoder::DecodeError::cantDecode("nested deeper than " + std::to_string(kMaximumNesting) +
                                                     " levels");
    }
    return ObjectDecoder::decodeObject<MQTTNotification>(text);
}

std::optional<std::string> utf8Text(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        // These bounds apply to the second byte alone, where UTF-8 has its special cases; later
        // bytes always range from 80 to BF. For example, E0 80 80 fails because E0 raises the
        // lower bound to A0.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // no overlong forms
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // no overlong forms
            if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            // A byte from 80 to BF cannot start a sequence, C0 and C1 could only spell ASCII in
            // two bytes, and F5 upwards lies beyond Unicode.
            return std::nullopt;
        }
        // Must precede the reads below, which would otherwise run past the end when a sequence is
        // cut off: E2 82 as the last two bytes needs a third and gives none.
        if (i + length > n) return std::nullopt;
        if (s[i + 1] < low || s[i + 1] > high) return std::nullopt;
        for (std::size_t k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return std::nullopt;
        }
        i += length;
    }
    // Empty input arrives here too and gives an empty string, not none.
    return std::string(bytes);
}

}  // namespace orbis
