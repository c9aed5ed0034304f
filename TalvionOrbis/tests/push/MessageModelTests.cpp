// The push message model: strict decoding of payloads, the untyped attribute values, the
// acknowledgement document and the topic list.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "MQTT/AckMessage.h"
#include "MQTT/AnyDecodable.h"
#include "MQTT/MQTTNotification.h"
#include "MQTT/MQTTTopics.h"
#include "Shared/ObjectDecoder.h"

namespace orbis::testing {
namespace {

using DecodeCase = ObjectDecoder::DecodeError::Case;

// The results outcomeOf sorts a payload into: success, three kinds of DecodeError, and the JSON
// parser's own exception, which decodePayload lets through untranslated.
enum class Outcome { decodes, cantDecode, invalidJSON, empty, parserError };

// A bare member without enclosing braces or trailing comma, so it has to come last inside "data";
// whatever is put before it brings its own comma.
const std::string kMetadata = R"("metadata":{"acked":false,"message_id":"m-1","target_uid":"u-1"})";

// Both arguments are raw JSON text pasted between fixed braces. messageExtra lands behind the
// closing brace of "data" and must start with a comma: document(kMetadata,
// R"(,"notification":null)") gives {"message":{"data":{"metadata":{...}},"notification":null}}.
std::string document(const std::string& data, const std::string& messageExtra = "") {
    return R"({"message":{"data":{)" + data + "}" + messageExtra + "}}";
}

struct PayloadCase {
    const char* name;
    std::string payload;
    Outcome outcome;
    // Left empty by rows that expect a failure; the loop tests it before calling, since calling an
    // empty std::function throws.
    std::function<void(const MQTTNotification&)> check = {};
};

// Turns the exceptions of decodePayload into a value the table can compare. decoded is assigned
// only when decoding returns normally, so after an error it still holds what the caller passed in.
// Other exception types pass through and fail the test.
Outcome outcomeOf(const std::string& payload, std::optional<MQTTNotification>& decoded) {
    try {
        decoded = MQTTNotification::decodePayload(payload);
        return Outcome::decodes;
    } catch (const ObjectDecoder::DecodeError& error) {
        switch (error.kind()) {
            case DecodeCase::cantDecode:
                return Outcome::cantDecode;
            case DecodeCase::invalidJSON:
                return Outcome::invalidJSON;
            case DecodeCase::empty:
                return Outcome::empty;
            // No payload is expected to end here, so this kind leaves the switch and is reported
            // as a failure below.
            case DecodeCase::cantConvertToData:
                break;
        }
        // ADD_FAILURE records the failure without returning, which FAIL could not do in a function
        // with a result. The value returned at the end is then only a filler: the test has already
        // failed.
        ADD_FAILURE() << "unexpected error " << error.what();
    } catch (const nlohmann::json::parse_error&) {
        return Outcome::parserError;
    }
    return Outcome::decodes;
}

// The rows fix where strictness begins: event and notification may be absent or null and are then
// none, but once present they must be complete, while unknown members are ignored at every level
// shown. The error kind matters too: an array at the top is cantDecode, a bare number invalidJSON,
// and text the parser refuses parserError.
TEST(MQTTNotificationTest, PayloadsDecodeStrictly) {
    const std::string action = R"({"name":"Open","url":"https://orbis.example/gw?id=1"})";
    // In the UTF-8 row, C3 announces a two-byte character, but the "(" after it is no continuation
    // byte. The deep row nests 300 arrays inside one attribute; its JSON is well formed, so the
    // refusal concerns depth, not syntax.
    const std::vector<PayloadCase> cases = {
        {"only metadata", document(kMetadata), Outcome::decodes,
         [](const MQTTNotification& n) {
             EXPECT_FALSE(n.message.data.event);
             EXPECT_FALSE(n.message.notification);
             EXPECT_FALSE(n.message.data.metadata.acked);
             EXPECT_EQ(n.message.data.metadata.messageID, "m-1");
             EXPECT_EQ(n.message.data.metadata.targetUID, "u-1");
         }},
        {"everything",
         document(R"("event":{"type":"gateway.updated","attributes":{"id":42}},)" + kMetadata,
                  R"(,"notification":{"title":"T","body":"B","actions":[)" + action + "]}"),
         Outcome::decodes,
         [](const MQTTNotification& n) {
             // A failed ASSERT leaves only this lambda, which is enough to keep the dereferences
             // below from touching an empty optional.
             ASSERT_TRUE(n.message.data.event);
             EXPECT_EQ(n.message.data.event->type, "gateway.updated");
             // The comparison covers the stored type as well as the number: 42 has to arrive as a
             // signed 64-bit integer, although the parser itself stores non-negative integers as
             // unsigned.
             EXPECT_EQ(n.message.data.event->attributes.at("id").value, AnyDecodable::Value(std::int64_t{42}));
             ASSERT_TRUE(n.message.notification);
             EXPECT_EQ(n.message.notification->title, "T");
             EXPECT_EQ(n.message.notification->body, "B");
             ASSERT_EQ(n.message.notification->actions.size(), 1u);
             EXPECT_EQ(n.message.notification->actions[0].name, "Open");
             EXPECT_EQ(n.message.notification->actions[0].url.toString().toStdString(),
                       "https://orbis.example/gw?id=1");
         }},
        {"no metadata", document(R"("event":{"type":"x","attributes":{}})"), Outcome::cantDecode},
        {"acked as text", document(R"("metadata":{"acked":"true","message_id":"m","target_uid":"u"})"),
         Outcome::cantDecode},
        {"message id as number", document(R"("metadata":{"acked":true,"message_id":7,"target_uid":"u"})"),
         Outcome::cantDecode},
        {"notification without actions", document(kMetadata, R"(,"notification":{"title":"T","body":"B"})"),
         Outcome::cantDecode},
        {"notification null", document(kMetadata, R"(,"notification":null)"), Outcome::decodes,
         [](const MQTTNotification& n) { EXPECT_FALSE(n.message.notification); }},
        {"empty actions", document(kMetadata, R"(,"notification":{"title":"T","body":"B","actions":[]})"),
         Outcome::decodes, [](const MQTTNotification& n) { EXPECT_TRUE(n.message.notification->actions.empty()); }},
        {"invalid url",
         document(kMetadata, R"(,"notification":{"title":"T","body":"B","actions":[{"name":"a","url":"http://exa mple.com"}]})"),
         Outcome::cantDecode},
        {"empty url", document(kMetadata, R"(,"notification":{"title":"T","body":"B","actions":[{"name":"a","url":""}]})"),
         Outcome::cantDecode},
        {"event with empty attributes", document(R"("event":{"type":"x","attributes":{}},)" + kMetadata),
         Outcome::decodes, [](const MQTTNotification& n) { EXPECT_TRUE(n.message.data.event->attributes.empty()); }},
        {"event without attributes", document(R"("event":{"type":"x"},)" + kMetadata), Outcome::cantDecode},
        {"event null", document(R"("event":null,)" + kMetadata), Outcome::decodes,
         [](const MQTTNotification& n) { EXPECT_FALSE(n.message.data.event); }},
        {"unknown members everywhere",
         R"({"extra":1,"message":{"x":[],"data":{"y":null,"metadata":{"acked":true,"message_id":"m","target_uid":"u","z":{}}}}})",
         Outcome::decodes, [](const MQTTNotification& n) { EXPECT_TRUE(n.message.data.metadata.acked); }},
        {"array", "[" + document(kMetadata) + "]", Outcome::cantDecode},
        {"bare number", "42", Outcome::invalidJSON},
        {"invalid UTF-8", document(std::string(R"("event":{"type":")") + "\xC3(" + R"(","attributes":{}},)" + kMetadata),
         Outcome::empty},
        {"empty payload", "", Outcome::parserError},
        {"not JSON", "{message", Outcome::parserError},
        {"attributes nested too deep",
         document(R"("event":{"type":"x","attributes":{"a":)" + std::string(300, '[') + std::string(300, ']') + "}},"
                  + kMetadata),
         Outcome::cantDecode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so that a failed decode cannot be checked against the previous row's
        // message.
        std::optional<MQTTNotification> decoded;
        EXPECT_EQ(outcomeOf(c.payload, decoded), c.outcome);
        // Runs even when the outcome differs from the expected one, as long as something was
        // decoded and the row has a check.
        if (decoded && c.check) c.check(*decoded);
    }
}

// The refused rows follow the ways UTF-8 can be malformed. C0 AF and E0 80 AF both spell "/" (2F)
// in more bytes than it needs, ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and E2 82
// lacks the third byte its lead byte announces.
TEST(MQTTNotificationTest, Utf8CheckRefusesMalformedSequences) {
    struct Case {
        const char* name;
        // Built from a C string, so a row with a zero byte would be cut off there unless it gives
        // its length.
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"ascii", "abc", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "\xE2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Text(c.bytes).has_value(), c.valid);
    }
}

TEST(AnyDecodableTest, KeepsEachJSONKind) {
    // "whole" and "big" are the edge cases: a number written as 7.0 and the largest unsigned
    // 64-bit value, 2^64 - 1.
    const auto json = nlohmann::json::parse(
        R"({"t":true,"i":7,"neg":-3,"whole":7.0,"d":2.5,"big":18446744073709551615,"s":"text","n":null,
            "a":[1,"s",null],"o":{"k":{"deep":[false]}}})");
    const auto decoded = AnyDecodable::decode(json);
    // Refers into decoded, which must therefore stay alive to the end of the test. If the top
    // level were not an object, std::get would throw.
    const auto& object = std::get<AnyDecodable::Object>(decoded.value);
    using V = AnyDecodable::Value;
    EXPECT_EQ(object.at("t").value, V(true));
    EXPECT_EQ(object.at("i").value, V(std::int64_t{7}));
    EXPECT_EQ(object.at("neg").value, V(std::int64_t{-3}));
    // A fraction of zero is dropped: 7.0 becomes the integer 7, while 2.5 below stays a double.
    EXPECT_EQ(object.at("whole").value, V(std::int64_t{7}));
    EXPECT_EQ(object.at("d").value, V(2.5));
    // Above the signed maximum of 9223372036854775807, so only the unsigned alternative can hold
    // it without loss.
    EXPECT_EQ(object.at("big").value, V(std::uint64_t{18446744073709551615u}));
    EXPECT_EQ(object.at("s").value, V(std::string("text")));
    EXPECT_EQ(object.at("n").value, V(AnyDecodable::Null{}));
    EXPECT_EQ(object.at("a").value,
              V(AnyDecodable::Array{{std::int64_t{1}}, {std::string("s")}, {AnyDecodable::Null{}}}));
    const auto& inner = std::get<AnyDecodable::Object>(object.at("o").value);
    EXPECT_EQ(std::get<AnyDecodable::Object>(inner.at("k").value).at("deep").value, V(AnyDecodable::Array{{false}}));

    // Binary is a kind no JSON text can produce, hence the value built by hand. The try block is
    // used instead of EXPECT_THROW because both the kind and the message are examined.
    try {
        AnyDecodable::decode(nlohmann::json::binary({1, 2, 3}));
        // Without this line the test would pass when nothing is thrown.
        FAIL() << "binary data decoded";
    } catch (const ObjectDecoder::DecodeError& error) {
        EXPECT_EQ(error.kind(), DecodeCase::cantDecode);
        EXPECT_NE(std::string(error.what()).find("AnyDecodable value cannot be decoded"), std::string::npos);
    }
}

TEST(AckMessageTest, EncodesCompactObjectWithMessageIdFirst) {
    // Text is compared, so member order and the absence of spaces count. A missing track type
    // leaves the member out rather than writing null. The extra parentheses keep the macro from
    // splitting the braces at their comma.
    EXPECT_EQ((AckMessage::Payload{"abc", std::nullopt}.encode()), R"({"message_id":"abc"})");
    EXPECT_EQ((AckMessage::Payload{"a\"b", AckMessage::Payload::TrackType::cleared}.encode()),
              R"({"message_id":"a\"b","track_type":"cleared"})");
    EXPECT_STREQ(AckMessage::rawValue(AckMessage::Topic::delivered), "delivered");
    EXPECT_STREQ(AckMessage::rawValue(AckMessage::Topic::ack), "ack");
    // The byte FF never occurs in UTF-8, and the JSON library refuses to write such a string.
    EXPECT_THROW((AckMessage::Payload{"\xFF", std::nullopt}.encode()), nlohmann::json::exception);
}

TEST(MQTTTopicsTest, EightTopicsInOrder) {
    // Vector equality makes the order and the number of topics part of the expectation, not just
    // their names.
    EXPECT_EQ(mqttTopics(), (std::vector<std::string>{"gateway_events", "server_events", "team_gateway_events",
                                                      "subscription_events", "member_events", "team_member_events",
                                                      "settings_events", "dns_events"}));
}

}  // namespace
}  // namespace orbis::testing
