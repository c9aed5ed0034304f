// The gateway lists: the technology filter, the organization's order, the shared gateways by
// distance or name, the kind of a gateway, the sections and the row images.
#include <gtest/gtest.h>

#include <limits>

#include "AutoConnectTestSupport.h"
#include "Shared/API/AuthMethod.h"

namespace orbis::testing {
namespace {

class GatewaysDataProviderTest : public GatewaysFixture {};

// Turns a list into one string, so a single comparison checks both which gateways are listed and
// their order: ids 31 and 32 give "31,32", and an empty list gives "". The comma depends on the
// text so far being non-empty, which keeps it from leading.
std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

TEST_F(GatewaysDataProviderTest, ListsFollowTheTechnologyTheLocationAndTheNames) {
    // The default is one address without coordinates: enough for the entry to count as usable, but
    // with no influence on distances. Cases that need a position, or an empty address list, pass
    // their own.
    const auto ikev2 = [](std::vector<GatewayAddress> a = {{"192.0.2.1"}}) {
        return technology("ikev2_ipsec", a);
    };
    const auto tcp = [](std::vector<GatewayAddress> a = {{"192.0.2.2"}}) {
        return technology("openvpn_tcp", a);
    };
    const auto udp = [](std::vector<GatewayAddress> a = {{"192.0.2.3"}}) {
        return technology("openvpn_udp", a);
    };
    using Techs = std::vector<std::shared_ptr<Technology>>;
    // Shared gateways for the ordering cases: two named "a", one "B", one without name.
    const std::vector<Bundle> named = {
        gatewayBundle(31, "a1", "a", Techs{tcp()}), gatewayBundle(32, "b", "B", Techs{tcp()}),
        gatewayBundle(33, "none", std::nullopt, Techs{tcp()}), gatewayBundle(34, "a2", "a", Techs{tcp()})};
    // Shared gateways for the distance cases, the member at 0°N 0°E: 41 has no located address, 42
    // and 44 are equally far, 43 is nearest through an address of another technology.
    const std::vector<Bundle> located = {
        gatewayBundle(41, "u", "U", Techs{tcp({{"192.0.2.41"}})}),
        gatewayBundle(42, "x", "X", Techs{tcp({{"192.0.2.42", 10.0, 10.0}})}),
        gatewayBundle(43, "y", "Y", Techs{tcp({{"192.0.2.43"}}), udp({{"192.0.2.143", 1.0, 1.0}})}),
        gatewayBundle(44, "z", "Z", Techs{ikev2({{"192.0.2.144", 10.0, 10.0}}), tcp({{"192.0.2.44"}})})};

    // Keeps "no member" apart from "a member whose location is unknown or incomplete", which the
    // cases expect to be treated differently in part. The constructor must stay non-explicit,
    // because the table writes members as plain braces such as {false}.
    struct Member {
        Member(bool present, std::optional<double> latitude = std::nullopt,
               std::optional<double> longitude = std::nullopt)
            : present(present), latitude(latitude), longitude(longitude) {}
        bool present;
        std::optional<double> latitude, longitude;
    };
    // The expected strings hold ids in the form joined() produces. Each case fills just one of the
    // two lists, so the empty string expected for the other also shows that gateways do not leak
    // between them.
    struct Case {
        const char* name;
        VPNProtocolType protocol;
        Member member;
        std::vector<Bundle> organization;
        std::vector<Bundle> shared;
        std::string expectedOrganization;
        std::string expectedShared;
    };
    // Names compare by character code, so "B" (66) precedes "a" (97). A missing longitude makes
    // every distance the same largest value, which leaves 31,32,33,34 as stored. In the last case
    // 43 is about 157 km away, 42 and 44 about 1,568 km, and 41 has no position. For TCP, 22 is
    // kept although its UDP entry comes first, while 23 and 24 have no TCP entry at all.
    const Case cases[] = {
        {"automatic lists a bundle without technologies",
         VPNProtocolType::automatic,
         {false},
         {gatewayBundle(10, "o1", "O1", std::nullopt), gatewayBundle(11, "o2", "O2", Techs{ikev2()})},
         {},
         "10,11",
         ""},
        {"the first openvpn_tcp entry without addresses drops the bundle",
         VPNProtocolType::ovpnTcp,
         {false},
         {gatewayBundle(21, "o1", "O1", Techs{technology("openvpn_tcp", {}), tcp()}),
          gatewayBundle(22, "o2", "O2", Techs{udp(), tcp()}), gatewayBundle(23, "o3", "O3", Techs{udp()}),
          gatewayBundle(24, "o4", "O4", std::nullopt)},
         {},
         "22",
         ""},
        {"a technology identifier in other letter case is dropped for ikev2",
         VPNProtocolType::ikev2,
         {false},
         {gatewayBundle(25, "o1", "O1", Techs{technology("IKEV2_IPSEC", {{"192.0.2.9"}})}),
          gatewayBundle(26, "o2", "O2", Techs{ikev2()})},
         {},
         "26",
         ""},
        {"organization gateways keep their stored order whatever the names",
         VPNProtocolType::ovpnTcp,
         {true, 0.0, 0.0},
         {gatewayBundle(29, "z", "Z", Techs{tcp()}),
          gatewayBundle(28, "a", "A", Techs{tcp({{"192.0.2.8", 0.0, 0.0}})})},
         {},
         "29,28",
         ""},
        {"no member: unnamed first, then B before a, equal names in stored order",
         VPNProtocolType::ovpnTcp,
         {false},
         {},
         named,
         "",
         "33,32,31,34"},
        {"a member without location: by name",
         VPNProtocolType::ovpnTcp,
         {true, std::nullopt, std::nullopt},
         {},
         named,
         "",
         "33,32,31,34"},
        {"a member location without longitude keeps stored order",
         VPNProtocolType::ovpnTcp,
         {true, 0.0, std::nullopt},
         {},
         named,
         "",
         "31,32,33,34"},
        {"by distance: every technology counts, equal distances in stored order, unlocated last",
         VPNProtocolType::ovpnTcp,
         {true, 0.0, 0.0},
         {},
         located,
         "",
         "43,42,44,41"},
    };
    // All cases run on the same fixture, so each pass has to set the protocol, the member and the
    // catalogue anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setProtocol(c.protocol);
        // Clears the member left by the previous case. Without this, the "no member" case would
        // inherit the one at 0,0, sort by distance and miss its expected order by name.
        users.user.reset();
        if (c.member.present) users.standAt(c.member.latitude, c.member.longitude);
        store(catalogue(c.organization, c.shared));
        EXPECT_EQ(joined(idsOf(provider.organizationGateways())), c.expectedOrganization);
        EXPECT_EQ(joined(idsOf(provider.sharedGateways())), c.expectedShared);
    }
}

TEST_F(GatewaysDataProviderTest, DistanceIsTheLargestFiniteValueWithoutCoordinates) {
    // The gateway lies one degree east of the origin. With a mean Earth radius of 6,371 km that is
    // 6,371,000 × π / 180, about 111,195 m, so the result is in metres.
    const auto bundle =
        gatewayBundle(1, "x", "X", std::vector{technology("openvpn_udp", {{"192.0.2.1", 0.0, 1.0}})});
    // Here the gateway has coordinates and the given location lacks one; the next check turns this
    // round, with a complete location and a gateway without technologies. Either gap gives the
    // largest value, which sorts such a gateway last.
    EXPECT_EQ(GatewaysDataProvider::distance(*bundle, Location(0.0, std::nullopt)),
              std::numeric_limits<double>::max());
    EXPECT_EQ(GatewaysDataProvider::distance(*gatewayBundle(2, "y", "Y", std::nullopt), Location(0.0, 0.0)),
              std::numeric_limits<double>::max());
    // One degree of longitude on the equator is about 111.2 km.
    EXPECT_NEAR(GatewaysDataProvider::distance(*bundle, Location(0.0, 0.0)), 111195.0, 100.0);
}

TEST_F(GatewaysDataProviderTest, KindOfAGatewaySharedWinsButAnalyticsStillSeesTheOrganization) {
    setProtocol(VPNProtocolType::ovpnUdp);
    const auto udp = technology("openvpn_udp", {{"192.0.2.1"}});
    const auto both = gatewayBundle(7, "de", "Germany", std::vector{udp});
    // Id 7 is in both lists as two separate bundles, so only the id links them. Gateway 9 lacks
    // the UDP technology in force, and the one without an id must not match any id asked for
    // below.
    store(catalogue(
        {both, gatewayBundle(8, "org", "Org", std::vector{udp}),
         gatewayBundle(9, "ike", "Ike only", std::vector{technology("ikev2_ipsec", {{"192.0.2.2"}})}),
         gatewayBundle(std::nullopt, "noid", "No id", std::vector{udp})},
        {gatewayBundle(7, "de", "Germany", std::vector{udp}),
         gatewayBundle(6, "fr", "France", std::vector{udp})}));

    struct Case {
        std::int64_t id;
        std::optional<GatewayItemType> type;
        bool organization;
    };
    // Gateway 9 is stored but filtered out, and 404 does not exist; both questions answer the same
    // for the two. Id 7 is the case where the answers part: its type is shared, yet it still
    // counts as the organization's.
    for (const Case& c :
         {Case{7, GatewayItemType::shared, true}, Case{8, GatewayItemType::organization, true},
          Case{6, GatewayItemType::shared, false}, Case{9, std::nullopt, false},
          Case{404, std::nullopt, false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(provider.gatewayType(c.id), c.type);
        EXPECT_EQ(provider.isOrganizationGateway(c.id), c.organization);
    }
    // The look-up by id is not filtered: the IKEv2-only gateway is still found.
    ASSERT_TRUE(provider.bundle(9));
    EXPECT_EQ(provider.bundle(9)->name, "Ike only");
    EXPECT_FALSE(provider.bundle(404));
}

TEST_F(GatewaysDataProviderTest, SectionsHaveAHeaderOnlyWithRowsAndRowsShowTheirImages) {
    setProtocol(VPNProtocolType::ovpnUdp);
    const auto udp = technology("openvpn_udp", {{"192.0.2.1"}});
    // The organization's only gateway lacks the preferred technology: its section is empty.
    store(catalogue({gatewayBundle(5, "org", "Org", std::vector{technology("openvpn_tcp", {{"192.0.2.5"}})})},
                    {gatewayBundle(1, "de", "Germany", std::vector{udp}),
                     gatewayBundle(2, "xx", "Nowhere", std::vector{udp}),
                     gatewayBundle(3, std::nullopt, std::nullopt, std::vector{udp})}));
    // An empty section has no rows at all, not a lone header.
    EXPECT_TRUE(provider.organizationSection().empty());

    const auto shared = provider.sharedSection();
    // One header and three gateways. This has to be an ASSERT, since the code below indexes up to
    // shared[3].
    ASSERT_EQ(shared.size(), 4u);
    EXPECT_EQ(shared[0]->type(), GatewayItemType::header);
    EXPECT_EQ(shared[0]->name(), "Shared gateways");
    EXPECT_FALSE(shared[0]->serverBundle());
    EXPECT_FALSE(shared[0]->image());
    ASSERT_TRUE(dynamic_cast<const GatewayHeaderItem*>(shared[0].get()));

    // The image is compared by the name it carries. A gateway's identifier selects the flag: "de"
    // gives de_flag, while "xx" and a missing identifier fall back to the image without a flag.
    struct Row {
        const char* name;
        const char* image;
    };
    // No member: the unnamed gateway first, with the empty name.
    const Row rows[] = {
        {"", "ServerWithoutFlagImage"}, {"Germany", "de_flag"}, {"Nowhere", "ServerWithoutFlagImage"}};
    // Row i stands at shared[i + 1], because index 0 is the header.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].image);
        // The cast gives null for any other item type, so the ASSERT must come before the item is
        // used.
        const auto* item = dynamic_cast<const GatewayItem*>(shared[i + 1].get());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->type(), GatewayItemType::shared);
        EXPECT_EQ(item->name(), rows[i].name);
        ASSERT_TRUE(item->image());
        EXPECT_EQ(item->image()->text("name").toStdString(), rows[i].image);
    }

    // The catalogue is not stored again: changing the protocol alone brings gateway 5 back, so the
    // provider has to apply the current setting on each call.
    setProtocol(VPNProtocolType::automatic);
    const auto organization = provider.organizationSection();
    // The header and gateway 5. Its row shows the general server image, not a flag or the image
    // used for a missing flag.
    ASSERT_EQ(organization.size(), 2u);
    EXPECT_EQ(organization[0]->name(), "Organization gateways");
    EXPECT_EQ(organization[1]->type(), GatewayItemType::organization);
    ASSERT_TRUE(organization[1]->image());
    EXPECT_EQ(organization[1]->image()->text("name").toStdString(), "ServerImage");
}

// The section test compares image names only; this one checks that the two general images can
// really be found under those names.
TEST(GatewayImages, TheApplicationHasTheRowImages) {
    EXPECT_TRUE(imageNamed("ServerImage"));
    EXPECT_TRUE(imageNamed("ServerWithoutFlagImage"));
}

}  // namespace
}  // namespace orbis::testing
