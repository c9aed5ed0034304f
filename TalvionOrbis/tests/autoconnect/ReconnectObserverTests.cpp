// The reconnect observers over scripted statuses, a recording connection helper and the stored
// catalogue: what a bundle change, a protocol change and a threat-blocking switch do to a tunnel.
#include <gtest/gtest.h>

#include <sstream>

#include "AutoConnectTestSupport.h"
#include "Core/NotificationNames.h"
#include "Core/Observers/PreferredVPNProtocolObserver.h"
#include "Core/Observers/SablegateObserver.h"
#include "Core/Observers/ServerBundlesObserver.h"

namespace orbis::testing {
namespace {

using BackendClientKit::ServerProtocol;

// The observer is built once and `on` changes between cases, so the value has to be asked for at
// each notification and not remembered from construction.
struct SettableUntrustedWiFi final : UntrustedWiFiState {
    bool isOnUntrustedWiFi() const override { return on; }
    bool on = false;
};

// Keeps each log line from the tag on, which cuts whatever the logger puts in front: "x
// [ServerBundlesObserver] Disconnecting." becomes "[ServerBundlesObserver] Disconnecting.". Lines
// without the tag are dropped, so other components may log freely, and a text with no tagged line
// gives an empty list.
std::vector<std::string> observerLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto tag = line.find("[ServerBundlesObserver]");
        if (tag != std::string::npos) lines.push_back(line.substr(tag));
    }
    return lines;
}

Bundle gateway12(bool withTcp = true, bool listsCurrentAddress = true) {
    std::vector<std::shared_ptr<Technology>> technologies{technology(
        "openvpn_udp", {listsCurrentAddress ? "198.51.100.12" : "198.51.100.99", "198.51.100.13"})};
    if (withTcp) technologies.push_back(technology("openvpn_tcp", {"198.51.100.12"}));
    return gatewayBundle(12, "org-12", "Twelve", technologies);
}
// The id is also the last part of the address, so it has to stay within 0 to 255 to form a real
// one: 14 gives "gw-14" at 198.51.100.14. With no TCP technology, such a gateway is no candidate
// when ovpnTcp is preferred.
Bundle udpOnly(std::int64_t id) {
    return gatewayBundle(id, "gw-" + std::to_string(id), "Gateway " + std::to_string(id),
                         std::vector{technology("openvpn_udp", {"198.51.100." + std::to_string(id)})});
}

// These texts are compared whole, from the tag to the final full stop, so a change of wording in
// the observer has to be made here too. The first two open the two paths, gateway gone and server
// gone; the lines after them tell the outcome.
const std::string kGatewayDeleted = "[ServerBundlesObserver] Currently connected gateway was deleted.";
const std::string kServerDeleted =
    "[ServerBundlesObserver] Currently connected server was deleted. Will reconnect.";
const std::string kBestBecauseUntrusted =
    "[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted Wi-Fi is "
    "ON.";
const std::string kDisconnecting = "[ServerBundlesObserver] Disconnecting.";

// Observers are locals of the test bodies, so they are destroyed before the helper, the Wi-Fi
// state and the notification center they were given.
class ReconnectObserverTest : public GatewaysFixture {
  protected:
    // Plays both ends of the connection: `current` is the status the observers see, and `calls`
    // collects what they ask for as text, such as "disconnect", "connect 12 at once" or "best of
    // 14,15".
    RecordingConnectionHelper helper;
    SettableUntrustedWiFi untrustedWiFi;
};

// One observer goes through all the cases in turn, so anything it wrongly kept from one case would
// show in the next. What it does depends on the status, the preferred protocol, the Wi-Fi state
// and the stored catalogue together.
TEST_F(ReconnectObserverTest, ServerBundleChanges) {
    const auto udpOn12 = VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " ");
    // Still connecting, unlike the UDP status: a tunnel that is only being set up has to react to
    // a changed catalogue as well.
    const auto tcpOn12 = VPNStatus::connecting("12", "198.51.100.12", ServerProtocol::tcp);
    struct Case {
        const char* name;
        VPNStatus status;
        // This can decide between a lost gateway and a lost server. For `tcpOn12` and a gateway 12
        // without TCP, ovpnTcp treats the gateway as deleted and disconnects, while automatic
        // treats only the server as deleted and connects to 12 again.
        VPNProtocolType protocol;
        // Matters once the gateway is gone: on, the observer looks for the best gateway left; off,
        // it disconnects even though gateway 14 would do.
        bool untrustedWiFi;
        std::vector<Bundle> organization;
        std::vector<Bundle> shared;
        std::vector<std::string> expectedCalls;
        std::vector<std::string> expectedLines;
    };
    // The silent cases have no tunnel, a server that is still listed, or a status that lacks a
    // usable bundle id or address, from which nothing can be concluded. When a best gateway is
    // sought, organization gateways come first: with 14 and 15 there and 31 shared, the call is
    // "best of 14,15", and 31 is used only if the organization has none. Under ovpnTcp neither 14
    // nor 31 qualifies, so the tunnel is taken down.
    const Case cases[] = {
        {"disconnected",
         VPNStatus::disconnected("12", "198.51.100.12", ServerProtocol::udp),
         VPNProtocolType::automatic,
         true,
         {},
         {},
         {},
         {}},
        {"the server is still listed", udpOn12, VPNProtocolType::ovpnUdp, false, {gateway12()}, {}, {}, {}},
        {"a tag that is no bundle id",
         VPNStatus::connected("12|openvpn_udp", "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::automatic,
         false,
         {},
         {},
         {},
         {}},
        {"no tag",
         VPNStatus::connected(std::nullopt, "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::automatic,
         false,
         {},
         {},
         {},
         {}},
        {"no server address",
         VPNStatus::connected("12", std::nullopt, ServerProtocol::udp, " "),
         VPNProtocolType::automatic,
         false,
         {gateway12(true, false)},
         {},
         {},
         {}},
        {"gateway gone, untrusted Wi-Fi: the best organization gateway",
         udpOn12,
         VPNProtocolType::ovpnUdp,
         true,
         {udpOnly(14), udpOnly(15)},
         {udpOnly(31)},
         {"best of 14,15"},
         {kGatewayDeleted, kBestBecauseUntrusted,
          "[ServerBundlesObserver] Will reconnect to the best organization gateway."}},
        {"gateway gone, untrusted Wi-Fi, no gateway offers the technology",
         udpOn12,
         VPNProtocolType::ovpnTcp,
         true,
         {udpOnly(14)},
         {udpOnly(31)},
         {"disconnect"},
         {kGatewayDeleted, kBestBecauseUntrusted,
          "[ServerBundlesObserver] There is no gateways to reconnect to. Disconnecting."}},
        {"gateway gone, untrusted Wi-Fi, only shared gateways",
         udpOn12,
         VPNProtocolType::ovpnUdp,
         true,
         {},
         {udpOnly(31)},
         {"best of 31"},
         {kGatewayDeleted, kBestBecauseUntrusted,
          "[ServerBundlesObserver] Will reconnect to the best shared gateway."}},
        {"gateway gone without the untrusted Wi-Fi rule",
         udpOn12,
         VPNProtocolType::ovpnUdp,
         false,
         {udpOnly(14)},
         {},
         {"disconnect"},
         {kGatewayDeleted, kDisconnecting}},
        {"gateway left without technologies",
         udpOn12,
         VPNProtocolType::automatic,
         false,
         {gatewayBundle(12, "org-12", "Twelve", std::nullopt)},
         {},
         {"disconnect"},
         {kGatewayDeleted, kDisconnecting}},
        {"server gone, automatic",
         udpOn12,
         VPNProtocolType::automatic,
         false,
         {gateway12(true, false)},
         {},
         {"connect 12 at once"},
         {kServerDeleted, "[ServerBundlesObserver] Initiating reconect."}},
        {"server gone, the gateway offers the preferred technology",
         udpOn12,
         VPNProtocolType::ovpnUdp,
         false,
         {gateway12(true, false)},
         {},
         {"connect 12 at once"},
         {kServerDeleted,
          "[ServerBundlesObserver] Current gateway supports preferred protocol (udp). Reconnecting."}},
        {"server gone, the gateway lacks the preferred technology",
         udpOn12,
         VPNProtocolType::ikev2,
         false,
         {gateway12(true, false)},
         {},
         {"disconnect"},
         {kServerDeleted,
          "[ServerBundlesObserver] Current gateway does not support preferred protocol (ikev2). "
          "Disconnecting."}},
        {"technology gone, ovpnTcp: a removed gateway",
         tcpOn12,
         VPNProtocolType::ovpnTcp,
         false,
         {gateway12(false)},
         {},
         {"disconnect"},
         {kGatewayDeleted, kDisconnecting}},
        {"technology gone, automatic: a removed server",
         tcpOn12,
         VPNProtocolType::automatic,
         false,
         {gateway12(false)},
         {},
         {"connect 12 at once"},
         {kServerDeleted, "[ServerBundlesObserver] Initiating reconect."}},
    };
    ServerBundlesObserver observer(provider, helper, untrustedWiFi, settings, center);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Status, protocol, Wi-Fi and catalogue must all be in place before the post, because the
        // observer reads them while it handles the notification.
        helper.calls.clear();
        helper.current = c.status;
        setProtocol(c.protocol);
        untrustedWiFi.on = c.untrustedWiFi;
        store(catalogue(c.organization, c.shared));
        // Made anew for each case, after the setup and right before the post, so that lines from
        // earlier cases are not counted.
        LogWatch watch;
        // The results are checked straight after this with no wait, so the observer has to finish
        // its work inside the post.
        center.post(NotificationName::serverBundlesDidChangeNotification);
        EXPECT_EQ(helper.calls, c.expectedCalls);
        EXPECT_EQ(observerLines(watch.text()), c.expectedLines);
    }
}

// Calls the handler directly because a posted bundle change does not lead here with these
// statuses: a tag such as "x" makes the notification path do nothing, and id 99 would count as a
// deleted gateway. Once a server is known to be deleted, a status without a stored gateway must
// end in a disconnect, not in silence.
TEST_F(ReconnectObserverTest, AServerDeletedWhileTheStatusNoLongerNamesAStoredGatewayDisconnects) {
    ServerBundlesObserver observer(provider, helper, untrustedWiFi, settings, center);
    // Only gateway 12 is stored, so an invalid status, the id 99 and the tag "x" all fail to name
    // it, each in its own way.
    store(catalogue({gateway12()}, {}));
    for (const auto& status :
         {VPNStatus::invalid(), VPNStatus::connected("99", "198.51.100.12", ServerProtocol::udp, " "),
          VPNStatus::connected("x", "198.51.100.12", ServerProtocol::udp, " ")}) {
        helper.calls.clear();
        helper.current = status;
        LogWatch watch;
        observer.onCurrentServerDeleted();
        EXPECT_EQ(helper.calls, std::vector<std::string>{"disconnect"});
        EXPECT_EQ(observerLines(watch.text()),
                  (std::vector<std::string>{
                      kServerDeleted,
                      "[ServerBundlesObserver] Current gateway does not exist anymore.",
                  }));
    }
}

// A change of protocol reconnects to the same gateway if that gateway offers the new technology,
// and disconnects if it does not. No other gateway is tried.
TEST_F(ReconnectObserverTest, ProtocolChanges) {
    struct Case {
        const char* name;
        VPNStatus status;
        // `from` is set as preparation; the change to `to` is what the observer has to answer.
        VPNProtocolType from, to;
        std::vector<std::string> expectedCalls;
    };
    // Gateway 12 offers UDP and TCP, so ovpnUdp and ovpnTcp lead to "connect 12 at once" and ikev2
    // to "disconnect". The tag "12 " with its trailing space must not be read as 12: the whole tag
    // has to be a number. An unknown gateway such as 99 leaves the tunnel alone here, whereas its
    // removal from the catalogue would take the tunnel down.
    const Case cases[] = {
        {"disconnected",
         VPNStatus::disconnected("12", "198.51.100.12", ServerProtocol::udp),
         VPNProtocolType::automatic,
         VPNProtocolType::ovpnTcp,
         {}},
        {"disconnecting",
         VPNStatus::disconnecting("12", "198.51.100.12", ServerProtocol::udp),
         VPNProtocolType::automatic,
         VPNProtocolType::ovpnTcp,
         {}},
        {"no status yet", VPNStatus::invalid(), VPNProtocolType::automatic, VPNProtocolType::ovpnTcp, {}},
        {"to the technology in use: reconnected all the same",
         VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::automatic,
         VPNProtocolType::ovpnUdp,
         {"connect 12 at once"}},
        {"udp to tcp while connecting",
         VPNStatus::connecting("12", "198.51.100.12", ServerProtocol::udp),
         VPNProtocolType::ovpnUdp,
         VPNProtocolType::ovpnTcp,
         {"connect 12 at once"}},
        {"to ikev2 on a gateway without it",
         VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::ovpnUdp,
         VPNProtocolType::ikev2,
         {"disconnect"}},
        {"a gateway no longer stored",
         VPNStatus::connected("99", "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::ovpnUdp,
         VPNProtocolType::ovpnTcp,
         {}},
        {"a tag that is no bundle id",
         VPNStatus::connected("12 ", "198.51.100.12", ServerProtocol::udp, " "),
         VPNProtocolType::ovpnUdp,
         VPNProtocolType::ovpnTcp,
         {}},
    };
    store(catalogue({gateway12()}, {}));
    PreferredVPNProtocolObserver observer(provider, helper, settings, center);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the calls are cleared, so that anything this first change sets off is not
        // counted in the case.
        setProtocol(c.from);
        helper.calls.clear();
        helper.current = c.status;
        settings.setVpnProtocol(c.to);  // posts "vpnProtocolDidChange"
        EXPECT_EQ(helper.calls, c.expectedCalls);
    }
    // The choice of automatic asks for nothing, even when a notification arrives.
    helper.calls.clear();
    // A live tunnel on a stored gateway, the very state that reconnects above, so that only the
    // choice of automatic can explain the silence.
    helper.current = VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " ");
    setProtocol(VPNProtocolType::automatic);
    center.post(NotificationName::vpnProtocolDidChange);
    EXPECT_TRUE(helper.calls.empty());
}

// This observer gets neither the settings nor the Wi-Fi state: a switch in either direction renews
// the tunnel to the same gateway, whatever protocol is preferred, and it never disconnects here.
TEST_F(ReconnectObserverTest, ThreatBlockingSwitches) {
    struct Case {
        const char* name;
        VPNStatus status;
        std::vector<std::string> expectedCalls;
    };
    const Case cases[] = {
        {"connected",
         VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " "),
         {"connect 12 at once"}},
        {"a connect run going on",
         VPNStatus::connecting("12", "198.51.100.12", ServerProtocol::udp),
         {"connect 12 at once"}},
        {"disconnected", VPNStatus::disconnected("12", "198.51.100.12", ServerProtocol::udp), {}},
        {"no status yet", VPNStatus::invalid(), {}},
        {"a gateway no longer stored",
         VPNStatus::connected("99", "198.51.100.12", ServerProtocol::udp, " "),
         {}},
        {"a tag that is no bundle id",
         VPNStatus::connected("twelve", "198.51.100.12", ServerProtocol::udp, " "),
         {}},
    };
    store(catalogue({gateway12()}, {}));
    SablegateObserver observer(provider, helper, center);
    bool on = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper.calls.clear();
        helper.current = c.status;
        // Flipped for each case so that no set repeats the value before it. "connected" is tried
        // with the switch going on and "a connect run going on" with it going off; both must
        // reconnect.
        on = !on;
        settings.setSablegateEnabled(on);  // posts "sablegateDidChange"
        EXPECT_EQ(helper.calls, c.expectedCalls);
    }
}

TEST_F(ReconnectObserverTest, DuplicateBundleIdsReconnectOnceToTheFirst) {
    // Two stored bundles with id 12: the first decides, and one notification asks once.
    store(catalogue({gateway12(true, false), gateway12()}, {}));
    ServerBundlesObserver bundles(provider, helper, untrustedWiFi, settings, center);
    SablegateObserver sablegate(provider, helper, center);
    helper.current = VPNStatus::connected("12", "198.51.100.12", ServerProtocol::udp, " ");
    center.post(NotificationName::serverBundlesDidChangeNotification);
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    // The calls are not cleared in between, so the expected list grows from one entry to two. A
    // third would mean that both observers had answered the same notification.
    center.post(NotificationName::sablegateDidChange);
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"connect 12 at once", "connect 12 at once"}));
}

}  // namespace
}  // namespace orbis::testing
