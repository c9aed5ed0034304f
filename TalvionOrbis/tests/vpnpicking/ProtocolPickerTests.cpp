// The connect policy and the per-network history it is read from, over real user defaults and a
// Wi-Fi source the test drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "Core/AppSettings.h"
#include "ServerFixtures.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/VPNErrorException.h"
#include "VPN/VPNProtocolPicker.h"
#include "testing/TestSupport.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis {
namespace {

using namespace testing;
using BackendClientKit::ServerProtocol;
using Json = nlohmann::json;
using Policy = std::vector<ServerProtocol>;
constexpr auto ike = ServerProtocol::ikev2;
constexpr auto udp = ServerProtocol::udp;
constexpr auto tcp = ServerProtocol::tcp;

// A policy of n turns for one technology followed by the tail: times(udp, 5, {tcp, tcp, ike}) has
// eight entries, five of them udp.
Policy times(ServerProtocol t, std::size_t n, Policy tail) {
    Policy p(n, t);
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
}

// The picker gets a connection log of its own, apart from `log`, over the same defaults and Wi-Fi
// source. What a test saves through `log` therefore reaches the picker through the stored
// defaults, not through a shared object.
class ProtocolPickerTest : public ::testing::Test {
protected:
    ProtocolPickerTest()
        : defaults(std::make_unique<platform::UserDefaults>(folder.path() / "defaults.json")),
          settings(std::make_shared<AppSettings>(*defaults, center)),
          wifi(std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>()),
          log(std::make_shared<VPNConnectionLog>(*defaults, wifi)),
          picker(settings, std::make_shared<VPNConnectionLog>(*defaults, wifi), wifi) {}

    // Server lists with these technologies (an absent technology has no list, `empty` an empty one).
    static ServerLists lists(std::initializer_list<ServerProtocol> present, std::optional<ServerProtocol> empty = {}) {
        // Ids count up from 1 in the order given, one server for each technology. lists({udp,
        // tcp}, ike) has three keys, the one for ike holding no servers, which differs from having
        // no such key.
        ServerLists result;
        std::int64_t id = 0;
        for (auto t : present) result[t] = {server(++id, t)};
        if (empty) result[*empty] = {};
        return result;
    }

    // The defaults file as a JSON document, read back strictly from the disk once written out.
    Json file() const {
        // Without the flush the disk could lag behind the values in memory. The check is EXPECT
        // because ASSERT cannot be used in a function that returns a value; text that is not JSON
        // makes the parse throw, which fails the test.
        EXPECT_TRUE(defaults->flush());
        std::ifstream in(defaults->path());
        return Json::parse(in);
    }

    // Members are built in the order they are declared and destroyed in reverse. The folder has to
    // come before the defaults kept in it, and the defaults and the center before the settings,
    // the logs and the picker that are built from them.
    platform::testing::TemporaryDirectory folder{"picker"};
    platform::NotificationCenter center;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<platform::wifi::testing::ManualWiFiNetworkSource> wifi;
    std::shared_ptr<VPNConnectionLog> log;
    VPNProtocolPicker picker;
};

// A fixed choice gives that technology alone. Under automatic, a network without a usable history
// gets the standard policy. One ikev2 entry in the history is enough for ten turns of ikev2 first;
// failing that, five entries are needed: all udp or all tcp puts that one first five times, a mix
// gives the mixed policy. Technologies without servers are left out of the result.
TEST_F(ProtocolPickerTest, PolicyFromTheChoiceTheNetworkAndItsHistory) {
    const Policy standard{ike, ike, udp, tcp};
    const Policy mixed{udp, udp, udp, tcp, udp, tcp, ike};
    const Json fiveUdp = Json::array({"openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp"});
    struct Case {
        const char* name;
        VPNProtocolType choice;
        std::optional<std::string> ssid;
        // Absent means the key is missing from the defaults, not that it holds an empty history.
        std::optional<Json> ssidLog;
        ServerLists lists;
        Policy expected;
    };
    const auto all = lists({ike, udp, tcp});
    // Some rows sit right at a limit. Four udp entries are one short of five. Six entries with one
    // foreign name still leave five udp, but a number among five udp discards that network's whole
    // history. In the last row the escaped name must be the one found: reading the other name's
    // ikev2 entry would put ten turns of ikev2 first.
    const Case cases[] = {
        {"ovpnTcp whatever the history", VPNProtocolType::ovpnTcp, "home", Json{{"home", {"ikev2_ipsec"}}}, all, {tcp}},
        {"automatic off Wi-Fi", VPNProtocolType::automatic, std::nullopt, Json{{"home", fiveUdp}}, all, standard},
        {"automatic off Wi-Fi, no IKEv2 servers", VPNProtocolType::automatic, std::nullopt, std::nullopt,
         lists({udp, tcp}), {udp, tcp}},
        {"an empty IKEv2 list counts as none", VPNProtocolType::automatic, std::nullopt, std::nullopt,
         lists({udp, tcp}, ike), {udp, tcp}},
        {"no history at all", VPNProtocolType::automatic, "home", std::nullopt, all, standard},
        {"history of other networks only", VPNProtocolType::automatic, "home", Json{{"cafe", fiveUdp}}, all, standard},
        {"an empty history", VPNProtocolType::automatic, "home", Json{{"home", Json::array()}}, all, standard},
        {"ike anywhere comes before the length rule", VPNProtocolType::automatic, "home",
         Json{{"home", {"openvpn_udp", "openvpn_tcp", "ikev2_ipsec"}}}, all, times(ike, 10, {udp, tcp})},
        {"four udp: the default", VPNProtocolType::automatic, "home",
         Json{{"home", {"openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp"}}}, all, standard},
        {"five udp", VPNProtocolType::automatic, "home", Json{{"home", fiveUdp}}, all, times(udp, 5, {tcp, tcp, ike})},
        {"five udp, no IKEv2 servers", VPNProtocolType::automatic, "home", Json{{"home", fiveUdp}}, lists({udp, tcp}),
         times(udp, 5, {tcp, tcp})},
        {"five tcp", VPNProtocolType::automatic, "home",
         Json{{"home", {"openvpn_tcp", "openvpn_tcp", "openvpn_tcp", "openvpn_tcp", "openvpn_tcp"}}}, all,
         times(tcp, 5, {udp, udp, ike})},
        {"udp and tcp mixed", VPNProtocolType::automatic, "home",
         Json{{"home", {"openvpn_udp", "openvpn_udp", "openvpn_tcp", "openvpn_udp", "openvpn_udp"}}}, all, mixed},
        {"a foreign name is dropped from the history", VPNProtocolType::automatic, "home",
         Json{{"home", {"wireguard", "openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp"}}}, all,
         times(udp, 5, {tcp, tcp, ike})},
        {"an ssid-log of the wrong type reads as empty", VPNProtocolType::automatic, "home", Json("home"), all, standard},
        {"a history with a number reads as no history", VPNProtocolType::automatic, "home",
         Json{{"home", {"openvpn_udp", 1, "openvpn_udp", "openvpn_udp", "openvpn_udp", "openvpn_udp"}}}, all, standard},
        {"a name that is not UTF-8, stored escaped", VPNProtocolType::automatic, "caf\xe9",
         Json{{"caf\\xe9", fiveUdp}, {"caf\xc3\xa9", Json::array({"ikev2_ipsec"})}}, all, times(udp, 5, {tcp, tcp, ike})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setVpnProtocol(c.choice);
        wifi->currentSsid = c.ssid;
        if (c.ssidLog) {
            ASSERT_TRUE(defaults->set(VPNConnectionLog::kSsidLogKey, *c.ssidLog));
        } else {
            // The rows share one defaults store, so a row without a history has to clear what the
            // row before it stored.
            defaults->remove(VPNConnectionLog::kSsidLogKey);
        }
        // A count other than zero, so that the reset by preparePolicy shows.
        picker.connectCount = 3;
        picker.preparePolicy(c.lists);
        EXPECT_EQ(picker.connectPolicy, c.expected);
        EXPECT_EQ(picker.connectCount, 0u);
        // The standard policy covers all three technologies; {udp, tcp} does not, as ikev2 never
        // gets a turn, and neither does the single {tcp}.
        EXPECT_EQ(picker.coversAllTechnologies(), c.expected.size() > 1 && std::ranges::count(c.expected, ike) &&
                                                      std::ranges::count(c.expected, udp) &&
                                                      std::ranges::count(c.expected, tcp));
    }
}

// When no technology has a server to try, preparePolicy throws instead of leaving an empty policy.
// Missing lists, lists that are all empty, and a chosen technology without a list end in the same
// error.
TEST_F(ProtocolPickerTest, NothingLeftToTryIsNoAvailableServers) {
    struct Case {
        const char* name;
        VPNProtocolType choice;
        std::optional<ServerLists> lists;
    };
    const Case cases[] = {
        {"no lists", VPNProtocolType::automatic, std::nullopt},
        {"every list empty", VPNProtocolType::automatic, ServerLists{{ike, {}}, {udp, {}}, {tcp, {}}}},
        {"IKEv2 chosen, the gateway has none", VPNProtocolType::ikev2, lists({udp, tcp})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setVpnProtocol(c.choice);
        picker.connectPolicy = {udp};
        // A successful call would set this to 0, so finding 2 afterwards shows that the throw came
        // before the reset.
        picker.connectCount = 2;
        try {
            picker.preparePolicy(c.lists);
            // FAIL returns from the test, so the remaining rows do not run after it.
            FAIL() << "a policy was prepared";
        } catch (const VPNErrorException& error) {
            EXPECT_EQ(error.error(), VPNError::noAvailableServers);
        }
        EXPECT_EQ(picker.connectCount, 2u);
        EXPECT_FALSE(picker.coversAllTechnologies());
    }
}

// The history holds ten entries for each network. With ten udp stored, saving a tcp server drops
// the oldest and leaves nine udp and one tcp.
TEST_F(ProtocolPickerTest, SavingKeepsTheLastTenTechnologiesPerNetworkAndTheLastServer) {
    wifi->currentSsid = "home";
    // In parentheses, Json(10, value) is an array of ten copies; braces would make a two-element
    // array of the number and the text.
    ASSERT_TRUE(defaults->set(VPNConnectionLog::kSsidLogKey,
                              Json{{"home", Json(10, "openvpn_udp")}, {"cafe", {"wireguard", "openvpn_tcp"}}}));
    const Server connected(7, 3, "10.1.2.3", BackendClientKit::Location(1.5, 2.5), tcp);
    log->save(connected);

    Json expected = Json(9, "openvpn_udp");
    expected.push_back("openvpn_tcp");
    // The whole history is written back, foreign names gone.
    EXPECT_EQ(file()[VPNConnectionLog::kSsidLogKey], (Json{{"home", expected}, {"cafe", {"openvpn_tcp"}}}));
    EXPECT_EQ(log->ssidLog().at("home"), times(udp, 9, {tcp}));
    const auto last = log->lastServer();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, connected);
    // The location is compared on its own too, so losing it in storage shows whatever the equality
    // of servers takes in.
    EXPECT_EQ(last->location(), connected.location());

    // A new network starts its own history; the last server is replaced.
    wifi->currentSsid = "office";
    log->save(server(8, ike));
    EXPECT_EQ(log->ssidLog().at("office"), Policy{ike});
    // Saving on another network leaves the history of the first one at its ten entries.
    EXPECT_EQ(log->ssidLog().at("home").size(), 10u);
    EXPECT_EQ(log->lastServer(), server(8, ike));
}

// A save needs both a network name and a server. The whole file is compared with the earlier one,
// so off Wi-Fi even the last server stays as it was, although that value is not tied to a network.
TEST_F(ProtocolPickerTest, OffWiFiOrWithoutAServerNothingIsWritten) {
    wifi->currentSsid = "home";
    log->save(server(1));
    const auto before = file();
    struct Case {
        const char* name;
        std::optional<std::string> ssid;
        std::optional<Server> server;
        bool withProvider;
    };
    const Case cases[] = {
        {"not on Wi-Fi", std::nullopt, server(2), true},
        {"no server", "home", std::nullopt, true},
        {"no Wi-Fi source", "home", server(2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wifi->currentSsid = c.ssid;
        // The Wi-Fi source is handed over at construction, so each row builds its own log. In the
        // last row the source does have a name, but this log has no source to ask.
        VPNConnectionLog other(*defaults, c.withProvider ? wifi : nullptr);
        other.save(c.server);
        EXPECT_EQ(file(), before);
        EXPECT_EQ(log->lastServer(), server(1));
    }
}

// Stored values of the wrong type or shape must not make reading throw: the last server reads as
// absent and the history as empty. A save then writes both anew.
TEST_F(ProtocolPickerTest, ForeignValuesReadAsAbsentAndTheNextSaveReplacesThem) {
    const auto data = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    struct Case {
        const char* name;
        std::function<void()> store;
    };
    const Case cases[] = {
        {"last-server as text", [&] { defaults->set(VPNConnectionLog::kLastServerKey, "10.1.2.3"); }},
        {"last-server as a number", [&] { defaults->set(VPNConnectionLog::kLastServerKey, 42); }},
        {"last-server data that is no server",
         [&] { defaults->setData(VPNConnectionLog::kLastServerKey, data(R"({"id":1,"ip":null})")); }},
        {"last-server with an unknown technology",
         [&] {
             defaults->setData(VPNConnectionLog::kLastServerKey,
                               data(R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"x"})"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs after the row before it has saved a good server, and so puts a bad value in its
        // place again.
        c.store();
        // An array where an object keyed by network name is expected.
        ASSERT_TRUE(defaults->set(VPNConnectionLog::kSsidLogKey, Json::array({"home", "openvpn_udp"})));
        EXPECT_EQ(log->lastServer(), std::nullopt);
        EXPECT_TRUE(log->ssidLog().empty());
        wifi->currentSsid = "home";
        log->save(server(5));
        EXPECT_EQ(log->lastServer(), server(5));
        EXPECT_EQ(file()[VPNConnectionLog::kSsidLogKey], (Json{{"home", {"openvpn_udp"}}}));
    }
}

// JSON text has to be UTF-8, so a name with other bytes is stored with those bytes escaped and
// turned back when read. The two names here look alike but must keep separate histories.
TEST_F(ProtocolPickerTest, ANameThatIsNotUtf8KeepsItsHistoryAndTheFileStaysJson) {
    const std::string latin1 = "caf\xe9";
    const std::string utf8 = "caf\xc3\xa9";
    wifi->currentSsid = latin1;
    // Five saves, as four would still give the standard policy at the end of the test.
    for (int i = 0; i < 5; ++i) log->save(server(i + 1, udp));
    wifi->currentSsid = utf8;
    log->save(server(9, ike));

    // A fresh reader of the file on disk sees both networks apart.
    ASSERT_TRUE(defaults->flush());
    // A second store on the same path has to load the file, so the check cannot be met by values
    // that the first one holds in memory.
    platform::UserDefaults reread(defaults->path());
    VPNConnectionLog fresh(reread, wifi);
    const auto history = fresh.ssidLog();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.at(latin1), Policy(5, udp));
    EXPECT_EQ(history.at(utf8), Policy{ike});
    // The key in the file has a backslash, an x and two hex digits as plain characters in place of
    // the single byte.
    EXPECT_EQ(file()[VPNConnectionLog::kSsidLogKey].at("caf\\xe9").size(), 5u);

    wifi->currentSsid = latin1;
    picker.preparePolicy(lists({ike, udp, tcp}));
    // Had the two names been merged, the ikev2 entry of the other one would have put ikev2 first.
    EXPECT_EQ(picker.connectPolicy, times(udp, 5, {tcp, tcp, ike}));
}

}  // namespace
}  // namespace orbis
