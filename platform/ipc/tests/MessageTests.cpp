/*
 * Checks the message codec and ArgumentReader on literal JSON and on round trips, without any
 * connection. The decoder's tests pair what must pass with what must throw ProtocolError, and the
 * reader's tests do the same for ArgumentError. Limits are probed at the last accepted value and
 * one step beyond it.
 */
#include <gtest/gtest.h>

#include "ipc/Message.h"

using namespace platform::ipc;

TEST(Message, RoundTripsCallsAndReplies) {
    Message call;
    call.id = 7;
    call.selector = "connectWithIdentifier:resourcesPath:configPath:dns:username:password:withReply:";
    call.args = {{"identifier", "10.0.0.1"}, {"dns", {"1.1.1.1"}}};
    Message back = decodeMessage(encodeMessage(call));
    EXPECT_EQ(back.type, Message::Type::call);
    EXPECT_EQ(back.id, 7u);
    EXPECT_EQ(back.selector, call.selector);
    EXPECT_EQ(back.args, call.args);

    Message reply;
    reply.type = Message::Type::reply;
    reply.id = 7;
    // The domain is not empty, so `domainCode` is sent too and the comparison covers all four
    // fields.
    reply.error = RemoteError{ErrorCode::failed, "Bad format of config.", "OvpnBridgeKit.Driver.ConnectError", 1};
    back = decodeMessage(encodeMessage(reply));
    EXPECT_EQ(back.type, Message::Type::reply);
    ASSERT_TRUE(back.error.has_value());
    EXPECT_EQ(*back.error, *reply.error);
}

TEST(Message, StrictDecodingRefusesAnythingOffTheSchema) {
    // Each text breaks one rule. The call without a selector and the reply without an id contain
    // only acceptable keys, so they are caught by the checks after the decoder's loop.
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"selector":"state"})",
        R"({"type":"event","selector":"state"})",
        R"({"type":"call"})",
        R"({"type":"call","selector":""})",
        R"({"type":"call","selector":"state","id":-1})",
        R"({"type":"call","selector":"state","id":"1"})",
        R"({"type":"call","selector":"state","args":[]})",
        R"({"type":"call","selector":"state","extra":true})",
        R"({"type":"reply","args":{}})",
        R"({"type":"reply","id":1,"error":{"message":"x"}})",
        R"({"type":"reply","id":1,"error":{"code":99}})",
        R"({"type":"reply","id":1,"error":{"code":5,"extra":1}})",
        R"({"type":"call","selector":"state","error":{"code":5}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeMessage(text), ProtocolError);
    }
}

TEST(Message, ArgumentReaderChecksTypesLengthsAndUnknownKeys) {
    nlohmann::json args = {{"name", "alice"}, {"list", {"a", "b"}}, {"n", 3}, {"absent", nullptr}};
    ArgumentReader r(args);
    // The limits here fit exactly: "alice" has 5 bytes, and the list has 2 entries of 1 byte.
    EXPECT_EQ(r.string("name", 5), "alice");
    EXPECT_EQ(r.stringList("list", 2, 1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.integer("n"), 3);
    EXPECT_EQ(r.optionalString("absent"), std::nullopt);
    // Passes because all four keys were asked for, the null one included.
    EXPECT_NO_THROW(r.finish());

    // A fresh reader per line keeps the keys noted by one check out of the next.
    EXPECT_THROW(ArgumentReader(args).string("name", 4), ArgumentError);
    EXPECT_THROW(ArgumentReader(args).string("n"), ArgumentError);
    EXPECT_THROW(ArgumentReader(args).string("missing"), ArgumentError);
    EXPECT_THROW(ArgumentReader(args).stringList("list", 1, 10), ArgumentError);
    EXPECT_THROW(ArgumentReader(args).integer("name"), ArgumentError);
    ArgumentReader partial(args);
    partial.string("name");
    // Only `name` was asked for, so the other three keys count as unexpected.
    EXPECT_THROW(partial.finish(), ArgumentError);
}

TEST(Message, NestingIsLimitedBeforeParsing) {
    // Puts `depth` arrays inside each other under one argument of an otherwise valid call.
    auto nested = [](std::size_t depth) {
        return R"({"type":"call","selector":"state","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') +
               "}}";
    };
    // The message object and its arguments are two levels of the limit.
    EXPECT_NO_THROW(decodeMessage(nested(kMaxNestingDepth - 2)));
    // 31 arrays and the two objects around them make 33 levels, one over the limit of 32; the line
    // above stops at exactly 32.
    EXPECT_THROW(decodeMessage(nested(kMaxNestingDepth - 1)), ProtocolError);
    // Deep enough to exhaust a reader thread's stack if it were parsed or copied recursively.
    EXPECT_THROW(decodeMessage(nested(200000)), ProtocolError);
    // Brackets inside strings are text, escaped quotes included.
    const std::string brackets(1000, '[');
    // The JSON string opens with an escaped quote. If the scan took that for the end of the
    // string, the 1000 brackets after it would count as nesting and the message would be refused.
    Message m = decodeMessage(R"({"type":"call","selector":"state","args":{"a":"\")" + brackets + R"({{"}})");
    EXPECT_EQ(m.args["a"], "\"" + brackets + "{{");
}
