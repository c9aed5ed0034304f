/*
 * Checks the vici codec in both directions and the reading of charon's log lines. Packets are
 * encoded, their length header is compared with the size of the body, and the body is decoded back
 * to an equal packet. Malformed bodies are written out as raw bytes, so those cases do not depend
 * on the encoder, and must end in CodecError. The limits on keys, values, nesting and packet size
 * are tried from the encoding side too.
 */
#include <gtest/gtest.h>

#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/ViciMessage.h"

namespace platform::vpnprofile::vici {
namespace {

// Takes integers so that bytes such as 0 and 0xff can stand next to letters in a table. push_back
// keeps a zero byte, where a string built from a plain literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Wraps from the inside out: nested(0) is just the leaf, nested(2) is s { s { leaf = x } }.
Message nested(std::size_t depth) {
    Message m;
    m.set("leaf", "x");
    for (std::size_t i = 0; i < depth; ++i) {
        Message outer;
        // m is moved from here and gets a new value on the next line, before anything reads it
        // again.
        outer.setSection("s", std::move(m));
        m = std::move(outer);
    }
    return m;
}

TEST(ViciMessage, RoundTrips) {
    struct Case {
        const char* name;
        Packet packet;
    };
    Message conn;
    // The list without items covers a list start that is followed directly by its end.
    conn.set("version", "2").setList("remote_addrs", {"10.201.0.1"}).setList("vips", {});
    conn.setSection("local", Message().set("auth", "eap-mschapv2").set("eap_id", "alice"));
    Message loadConn;
    loadConn.setSection("corp", conn);
    const std::vector<Case> cases = {
        {"empty request", {PacketType::cmdRequest, "version", {}}},
        {"load-conn", {PacketType::cmdRequest, "load-conn", loadConn}},
        {"binary and empty values", {PacketType::cmdResponse, "", Message().set("data", std::string("a\0b\xff", 4)).set("e", "")}},
        {"longest value", {PacketType::cmdRequest, "load-shared", Message().set("data", std::string(kMaxValueLength, 'p'))}},
        {"event", {PacketType::event, "ike-updown", Message().set("up", "yes").setSection("corp", Message().set("state", "ESTABLISHED"))}},
        {"confirm", {PacketType::eventConfirm, "", {}}},
        {"deepest allowed", {PacketType::cmdRequest, "x", nested(kMaxNesting)}},
        {"repeated keys keep order", {PacketType::cmdResponse, "", Message().set("k", "1").set("k", "2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wire = encodePacket(c.packet);
        const unsigned char* header = reinterpret_cast<const unsigned char*>(wire.data());
        // The header counts the bytes after itself, hence the 4: a wire string of 30 bytes
        // announces 26.
        ASSERT_EQ(packetLength(header), wire.size() - 4);
        EXPECT_EQ(decodePacket(std::string_view(wire).substr(4)), c.packet);
    }
    // Lookups read the first of repeated keys, and by kind.
    auto m = decode(encode(Message().set("k", "1").set("k", "2").setList("l", {"a", "b"})));
    EXPECT_EQ(m.text("k"), "1");
    EXPECT_EQ(m.value("l"), nullptr);
    ASSERT_NE(m.list("l"), nullptr);
    EXPECT_EQ(*m.list("l"), (std::vector<std::string>{"a", "b"}));
}

TEST(ViciMessage, BadInputIsAnErrorNotACrash) {
    struct Case {
        const char* name;
        std::string body;  // a packet body, after the length header
    };
    // A named packet with kMaxNesting + 1 section starts and as many ends. Since everything is
    // closed, the depth is the only thing wrong with it.
    std::string tooDeep = bytes({0, 1, 'x'});
    for (std::size_t i = 0; i <= kMaxNesting; ++i) tooDeep += bytes({1, 1, 's'});
    for (std::size_t i = 0; i <= kMaxNesting; ++i) tooDeep += bytes({2});
    std::string veryDeep = bytes({0, 1, 'x'});
    // These sections stay open. A decoder that recursed once per level without a limit could run
    // out of stack here.
    for (int i = 0; i < 100000; ++i) veryDeep += bytes({1, 1, 's'});
    const std::vector<Case> cases = {
        {"empty", ""},
        {"unknown packet type", bytes({9})},
        {"name cut short", bytes({0, 5, 'a', 'b'})},
        {"empty name", bytes({0, 0})},
        {"key cut short", bytes({1, 3, 'k', 'e', 'y'}) + bytes({3, 4, 'k'})},
        {"value length beyond the end", bytes({1, 3, 1, 'k', 0, 9, 'v'})},
        {"value length header cut", bytes({1, 3, 1, 'k', 0})},
        {"empty key", bytes({1, 3, 0, 0, 0})},
        {"unknown element", bytes({1, 8})},
        {"section not closed", bytes({1, 1, 1, 's', 3, 1, 'k', 0, 0})},
        {"section end without start", bytes({1, 2})},
        {"list not closed", bytes({1, 4, 1, 'l', 5, 0, 1, 'v'})},
        {"section inside a list", bytes({1, 4, 1, 'l', 1, 1, 's', 2, 6})},
        {"item outside a list", bytes({1, 5, 0, 1, 'v'})},
        {"list end outside a list", bytes({1, 6})},
        {"nested one level too deep", tooDeep},
        {"nested 100000 levels", veryDeep},
        {"oversized", bytes({1, 3, 1, 'k', 0xff, 0xff}) + std::string(kMaxPacketSize, 'v')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodePacket(c.body), CodecError);
    }
    // Length headers: 0 and more than the limit are refused before anything is read.
    const unsigned char zero[4] = {0, 0, 0, 0};
    // The header is big-endian, so this announces 2147483647 bytes, the largest positive 32-bit
    // signed number.
    const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xff};
    // 0x00080001 is 524289, one more than 512 * 1024.
    const unsigned char justOver[4] = {0, 0x08, 0, 1};
    EXPECT_THROW(packetLength(zero), CodecError);
    EXPECT_THROW(packetLength(huge), CodecError);
    EXPECT_THROW(packetLength(justOver), CodecError);

    // What cannot be said on the wire is not encoded.
    EXPECT_THROW(encode(Message().set(std::string(256, 'k'), "v")), CodecError);
    // Decoding refuses an empty key as well, so neither side lets one through.
    EXPECT_THROW(encode(Message().set("", "v")), CodecError);
    EXPECT_THROW(encode(Message().set("k", std::string(kMaxValueLength + 1, 'v'))), CodecError);
    // One level less passes in RoundTrips, which fixes the limit from both sides.
    EXPECT_THROW(encode(nested(kMaxNesting + 1)), CodecError);
    Message big;
    // Each value is within its own limit; only the nine together are too much, so this reaches the
    // check on the whole message.
    for (int i = 0; i < 9; ++i) big.set("k" + std::to_string(i), std::string(kMaxValueLength, 'v'));
    EXPECT_THROW(encode(big), CodecError);
}

// The gateway's refusal, by its name, from the lines charon logs while it initiates.
TEST(ViciCharonLink, TheGatewaysRefusalIsReadFromCharonsLogLines) {
    struct Case {
        const char* line;
        std::optional<std::string> refusal;
    };
    // Two shapes of line give a name: "received NAME notify error" and "failed with error NAME". A
    // notify that is not an error gives none, nor does an empty name or text with spaces and
    // punctuation in the name's place.
    for (const Case& c : std::initializer_list<Case>{
             {"received AUTHENTICATION_FAILED notify error", "AUTHENTICATION_FAILED"},
             {"<conn|1> received NO_PROPOSAL_CHOSEN notify error", "NO_PROPOSAL_CHOSEN"},
             {"EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILURE: '(null)'", "ERROR_AUTHENTICATION_FAILURE"},
             {"received FRAGMENTATION_SUPPORTED notify", std::nullopt},
             {"received  notify error", std::nullopt},
             {"received auth failed; rm -rf notify error", std::nullopt},
             {"establishing CHILD_SA 'x' failed", std::nullopt},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platform::vpnprofile::ViciCharonLink::gatewayRefusal(c.line), c.refusal);
    }
}

}  // namespace
}  // namespace platform::vpnprofile::vici
