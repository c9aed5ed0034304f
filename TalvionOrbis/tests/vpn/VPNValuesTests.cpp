/*
 * Checks VPN status values and how they are derived, with no driver or network behind them. The
 * statuses of the two tunnel libraries are turned into VPNStatus, a reducer picks one status out
 * of those of two drivers, and the printed forms and error numbers are pinned. For OpenVPN the
 * technology comes out of the tag text, so the splitting test covers the rule that the conversion
 * test builds on. Most tests walk a table of rows and name the failing one through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "VPN/SablegateConfig.h"
#include "VPN/VPNError.h"
#include "VPN/VPNStatus.h"
#include "VPN/VPNStatusReducer.h"

namespace orbis {
namespace {

using BackendClientKit::ServerProtocol;
using Ovpn = OvpnBridgeKit::OpenVPNManagerStatus;
using Ike = IkeTunnelKit::IKEv2VPNManagerStatus;

// The text splits only when one bar gives exactly two parts: "12|openvpn_tcp" gives tag "12" and
// tcp, while "a|b|c" stays whole as the tag. An unknown second part is dropped and leaves the
// protocol absent, so "12|foo" gives just "12". An empty tag differs from an absent one: "|" gives
// "", and only absent text gives an absent tag.
TEST(VPNStatus, SplitTagReadsTheOpenVPNTagText) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> tag;
        std::optional<ServerProtocol> protocol;
    };
    const Case cases[] = {
        {" |openvpn_udp", " ", ServerProtocol::udp},  // a try without bundle tag
        {"12|openvpn_tcp", "12", ServerProtocol::tcp},
        {"12|ikev2_ipsec", "12", ServerProtocol::ikev2},
        {"1234", "1234", std::nullopt},
        {"a|b|c", "a|b|c", std::nullopt},
        {"12|openvpn_udp|", "12|openvpn_udp|", std::nullopt},
        {"12|foo", "12", std::nullopt},
        {"12|OPENVPN_UDP", "12", std::nullopt},  // technology texts match exactly
        {"|", "", std::nullopt},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The absent row has no text to print, so it gets a label of its own.
        SCOPED_TRACE(c.text.value_or("<absent>"));
        const auto [tag, protocol] = VPNStatus::splitTag(c.text);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(protocol, c.protocol);
    }
}

// Reasserting becomes connecting, and a failure becomes disconnected with its error dropped. Mind
// the argument order: the library's statuses take the address before the tag, VPNStatus takes the
// tag first. Both are texts, so a swap would still compile.
TEST(VPNStatus, FromTheOpenVPNLibraryForEveryCase) {
    const auto error = OvpnBridgeKit::ErrorObject{"OvpnBridgeKit", 3, "failed"};
    struct Case {
        const char* name;
        Ovpn library;
        VPNStatus expected;
    };
    const Case cases[] = {
        {"connected", Ovpn::connected("192.0.2.1", "12|openvpn_udp"),
         VPNStatus::connected("12", "192.0.2.1", ServerProtocol::udp, "203.0.113.9")},
        {"reasserting", Ovpn::reasserting("192.0.2.1", "12|openvpn_tcp"),
         VPNStatus::connecting("12", "192.0.2.1", ServerProtocol::tcp)},
        {"disconnecting", Ovpn::disconnecting("192.0.2.1", " |openvpn_tcp"),
         VPNStatus::disconnecting(" ", "192.0.2.1", ServerProtocol::tcp)},
        {"disconnected", Ovpn::disconnected("192.0.2.1", "12"), VPNStatus::disconnected("12", "192.0.2.1", std::nullopt)},
        {"error keeps address and tag", Ovpn::failed("192.0.2.1", "12|openvpn_udp", error),
         VPNStatus::disconnected("12", "192.0.2.1", ServerProtocol::udp)},
        {"disconnected without values", Ovpn::disconnected(std::nullopt, std::nullopt),
         VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt)},
        {"invalid", Ovpn::invalid(), VPNStatus::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VPNStatus::fromOpenVPN(c.library, "203.0.113.9"), c.expected);  // the address only for connected
    }
}

// The technology here is fixed to ikev2 instead of being read from the tag, so a tag such as
// "12|openvpn_udp" comes through whole. As with OpenVPN, reasserting turns into connecting and an
// error into disconnected, and the user address shows up in the connected row alone.
TEST(VPNStatus, FromTheIKEv2LibraryForEveryCase) {
    // A fixed moment, needed only to build the library's connected status; the expected value has
    // no place for it.
    const auto since = Ike::Date(std::chrono::seconds(1700000000));
    const auto ikev2 = ServerProtocol::ikev2;
    struct Case {
        const char* name;
        Ike library;
        VPNStatus expected;
    };
    const Case cases[] = {
        {"disconnected", Ike::disconnected("192.0.2.7", "12"), VPNStatus::disconnected("12", "192.0.2.7", ikev2)},
        {"connecting", Ike::connecting("192.0.2.7", "12"), VPNStatus::connecting("12", "192.0.2.7", ikev2)},
        {"connected drops the date", Ike::connected("192.0.2.7", "12", since),
         VPNStatus::connected("12", "192.0.2.7", ikev2, "203.0.113.9")},
        {"reasserting", Ike::reasserting("192.0.2.7", "12"), VPNStatus::connecting("12", "192.0.2.7", ikev2)},
        {"disconnecting", Ike::disconnecting("192.0.2.7", "12"), VPNStatus::disconnecting("12", "192.0.2.7", ikev2)},
        {"error keeps address and tag", Ike::error("192.0.2.7", "12", IkeTunnelKit::IKEv2VPNManagerError::unknown),
         VPNStatus::disconnected("12", "192.0.2.7", ikev2)},
        {"tag unchanged", Ike::connecting("192.0.2.7", "12|openvpn_udp"),
         VPNStatus::connecting("12|openvpn_udp", "192.0.2.7", ikev2)},
        {"invalid", Ike::invalid(), VPNStatus::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VPNStatus::fromIKEv2(c.library, "203.0.113.9"), c.expected);
    }
}

// The user address " " stands apart from both a real address and an absent one, so replacing the
// placeholder counts as a change of status.
TEST(VPNStatus, EqualityTakesEveryFieldAndPrintsItsValues) {
    const auto placeholder = VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " ");
    EXPECT_EQ(placeholder, VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " "));
    EXPECT_NE(placeholder, VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, "203.0.113.9"));
    EXPECT_NE(placeholder, VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, std::nullopt));
    EXPECT_NE(placeholder, VPNStatus::connected("12", "192.0.2.1", ServerProtocol::udp, " "));
    EXPECT_NE(VPNStatus::connecting("12", "192.0.2.1", std::nullopt), VPNStatus::connecting("13", "192.0.2.1", std::nullopt));
    // Equal fields are not enough: the kind of status has to match too.
    EXPECT_NE(VPNStatus::connecting("12", "a", std::nullopt), VPNStatus::disconnected("12", "a", std::nullopt));
    // A disconnected status with nothing in it is still not the invalid one.
    EXPECT_NE(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt), VPNStatus::invalid());

    // Texts are printed in quotes, the protocol as its bare technology text, and an absent value
    // as nil. The user address is printed for connected and left out for disconnected.
    EXPECT_EQ(placeholder.description(),
              "connected(tag: \"12\", serverIp: \"192.0.2.1\", serverProtocol: ikev2_ipsec, userIp: \" \")");
    EXPECT_EQ(VPNStatus::disconnected(std::nullopt, "192.0.2.1", std::nullopt).description(),
              "disconnected(tag: nil, serverIp: \"192.0.2.1\", serverProtocol: nil)");
    EXPECT_EQ(VPNStatus::invalid().description(), "invalid");
}

// A driver whose status is whatever the row gave it, so the reducer's answer depends on the row
// alone.
struct FixedDriver final : VPNDriverStatusProtocol {
    explicit FixedDriver(VPNStatus s) : current(std::move(s)) {}
    VPNStatus status() const override { return current; }
    VPNStatus current;
};

// With exactly one driver active, its status wins even when the other one reports: IKEv2 connected
// and OpenVPN reporting its stop gives the IKEv2 status. Otherwise the reported status is passed
// on. Connecting counts as active, which is why the third row has two active drivers.
TEST(VPNStatusReducer, AnActiveDriverWinsUnlessBothOrNeitherAre) {
    const auto ikeConnected = VPNStatus::connected("12", "192.0.2.7", ServerProtocol::ikev2, " ");
    const auto ikeDown = VPNStatus::disconnected("12", "192.0.2.7", ServerProtocol::ikev2);
    const auto ovpnConnecting = VPNStatus::connecting("13", "192.0.2.8", ServerProtocol::udp);
    const auto ovpnConnected = VPNStatus::connected("13", "192.0.2.8", ServerProtocol::udp, " ");
    const auto ovpnDown = VPNStatus::disconnected("13", "192.0.2.8", ServerProtocol::udp);
    struct Case {
        const char* name;
        VPNStatus ike, ovpn, reported, expected;
    };
    const Case cases[] = {
        {"IKEv2 active, OpenVPN reports its stop", ikeConnected, ovpnDown, ovpnDown, ikeConnected},
        {"OpenVPN active, IKEv2 reports its stop", ikeDown, ovpnConnected, ikeDown, ovpnConnected},
        {"both active: the reporter", ikeConnected, ovpnConnecting, ovpnConnecting, ovpnConnecting},
        {"neither active: the reporter", ikeDown, ovpnDown, ikeDown, ikeDown},
        {"neither active, invalid", VPNStatus::invalid(), VPNStatus::invalid(), VPNStatus::invalid(), VPNStatus::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The IKEv2 driver goes before the OpenVPN one; both stubs have the same type, so the
        // compiler would not catch a swap.
        EXPECT_EQ(VPNStatusReducer::reduce(c.reported, FixedDriver(c.ike), FixedDriver(c.ovpn)), c.expected);
    }
}

TEST(VPNValues, PrintedFormsAndErrorOrder) {
    EXPECT_EQ((SablegateConfig{true, std::vector<std::string>{"192.0.2.53", "192.0.2.54"}}).description(),
              "(enabled: true, dnsServers: [\"192.0.2.53\", \"192.0.2.54\"])");
    // Absent DNS servers print as an empty list, not as nil.
    EXPECT_EQ((SablegateConfig{false, std::nullopt}).description(), "(enabled: false, dnsServers: [])");
    // The numeric values 0 to 6 are part of what is checked, so a case inserted in the middle or
    // moved fails here. This array, the names and the loop's bound of 7 have to change together.
    const VPNError order[] = {VPNError::noNetwork,           VPNError::usedDoesNotExist,
                              VPNError::credentialsDoesNotExist, VPNError::serviceIsNotAvailable,
                              VPNError::serviceIsExpired,    VPNError::noAvailableServers,
                              VPNError::invalidConfiguration};
    const char* names[] = {"noNetwork",        "usedDoesNotExist",   "credentialsDoesNotExist", "serviceIsNotAvailable",
                           "serviceIsExpired", "noAvailableServers", "invalidConfiguration"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(static_cast<int>(order[i]), i);
        EXPECT_EQ(caseName(order[i]), names[i]);
    }
}

}  // namespace
}  // namespace orbis
