// Servers of a gateway: the bundle queries, the JSON form, ordering by distance bands, the best of
// several bundles, the rotator and auto-connect's nearest bundle.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ServerFixtures.h"
#include "VPN/ServerBundleQueries.h"
#include "VPN/ServerPicker.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/ServersRotator.h"
#include "VPN/VPNErrorException.h"

namespace orbis {
namespace {

using namespace testing;
using BackendClientKit::ServerProtocol;
using Ids = std::map<ServerProtocol, std::vector<std::int64_t>>;

// Keeps two outcomes apart: no result at all stays empty, while a technology whose list holds no
// servers stays in the map with an empty vector.
std::optional<Ids> idsOf(const std::optional<ServerLists>& lists) {
    if (!lists) return std::nullopt;
    Ids result;
    for (const auto& [technology, list] : *lists) result[technology] = ids(list);
    return result;
}

// A list is filled only from entries with a known, exactly written identifier and from addresses
// that have both an id and an ip. If no technology qualifies, the whole result is absent rather
// than an empty map.
TEST(ServerBundleQueries, ServersPerTechnologyInTheBundlesOrder) {
    struct Case {
        const char* name;
        Bundle bundle;
        std::optional<Ids> expected;
    };
    // Two cases look alike but differ: a technology without addresses leaves no key, so the result
    // is absent, while a bundle without id keeps the key with an empty list, since its servers
    // would have no bundle id to carry.
    const Case cases[] = {
        {"only an unknown technology", bundle(1, std::vector{technology("wireguard", std::vector{located(1, 10)})}),
         std::nullopt},
        {"names compare exactly", bundle(1, std::vector{technology("IKEV2_IPSEC", std::vector{located(1, 10)})}),
         std::nullopt},
        {"no technologies", bundle(1, std::nullopt), std::nullopt},
        {"null and empty address lists are skipped",
         bundle(1, std::vector{technology("openvpn_tcp", std::nullopt), technology("openvpn_udp", std::vector<Address>{})}),
         std::nullopt},
        {"an IKEv2 entry without id is skipped",
         bundle(1, std::vector{technology("ikev2_ipsec", std::vector{address(std::nullopt, "192.0.2.9"), located(2, 10)})}),
         Ids{{ServerProtocol::ikev2, {2}}}},
        {"an entry without address is skipped",
         bundle(1, std::vector{technology("openvpn_tcp", std::vector{address(3, std::nullopt), located(4, 10)})}),
         Ids{{ServerProtocol::tcp, {4}}}},
        {"udp listed twice: one list, the first entry's servers first",
         bundle(1, std::vector{technology("openvpn_udp", std::vector{located(5, 10), located(6, 10)}),
                               technology("ikev2_ipsec", std::vector{located(7, 10)}),
                               technology("openvpn_udp", std::vector{located(8, 10)})}),
         Ids{{ServerProtocol::udp, {5, 6, 8}}, {ServerProtocol::ikev2, {7}}}},
        {"a bundle without id keeps its technologies with empty lists",
         bundle(std::nullopt, std::vector{technology("openvpn_udp", std::vector{located(5, 10)})}),
         Ids{{ServerProtocol::udp, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(servers(*c.bundle)), c.expected);
    }

    // The table compares ids only, so this looks at the other fields once: the bundle's id 9 is
    // copied into the server, and ip and location come from the address entry.
    const auto udp = servers(*bundle(9, std::vector{technology("openvpn_udp", std::vector{located(5, 40)})}));
    const auto& first = udp->at(ServerProtocol::udp).front();
    EXPECT_EQ(first.bundleId(), 9);
    EXPECT_EQ(first.ip(), "192.0.2.5");
    EXPECT_EQ(first.serverProtocol(), ServerProtocol::udp);
    EXPECT_EQ(first.location(), kilometresNorth(40));
}

// Asking for a named technology and asking for automatic follow different rules. A named one is
// judged by the first entry with that identifier alone; automatic is satisfied by any entry with
// addresses, known identifier or not.
TEST(ServerBundleQueries, SupportsLooksOnlyAtATechnologysFirstEntry) {
    const auto tcpFirstEmpty = bundle(1, std::vector{technology("openvpn_tcp", std::vector<Address>{}),
                                                     technology("openvpn_tcp", std::vector{located(1, 10)})});
    const auto unknownOnly = bundle(2, std::vector{technology("wireguard", std::vector{located(1, 10)})});
    const auto nullIps = bundle(3, std::vector{technology("ikev2_ipsec", std::nullopt)});
    struct Case {
        const char* name;
        Bundle bundle;
        std::optional<ServerProtocol> technology;
        bool expected;
    };
    // With a first tcp entry that is empty and a second that has one address, tcp gives false but
    // automatic gives true. So a true answer for automatic does not promise that a given
    // technology is supported, nor that the bundle yields servers: the "wireguard" bundle counts
    // here, yet that identifier gives no list.
    const Case cases[] = {
        {"first tcp entry empty, second has addresses", tcpFirstEmpty, ServerProtocol::tcp, false},
        {"automatic sees the second entry", tcpFirstEmpty, std::nullopt, true},
        {"a technology the bundle lacks", tcpFirstEmpty, ServerProtocol::udp, false},
        {"automatic counts any identifier", unknownOnly, std::nullopt, true},
        {"null addresses", nullIps, ServerProtocol::ikev2, false},
        {"automatic over null addresses", nullIps, std::nullopt, false},
        {"no technologies", bundle(4, std::nullopt), std::nullopt, false},
    };
    // The bundle is dereferenced without a check, so each case must supply one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(supports(*c.bundle, c.technology), c.expected);
    }
}

// The encoded text is compared as a whole, so the order of the keys and the leaving out of lat and
// lon are part of what is fixed here. The technology is written in its long form, such as
// "openvpn_udp", while the description uses the short "udp".
TEST(Server, JsonFormTextFormAndEquality) {
    const Server udp(7, 3, "10.1.2.3", BackendClientKit::Location(1.5, -2.25), ServerProtocol::udp);
    EXPECT_EQ(udp.description(), "(id: 7, ip: 10.1.2.3, protocol: udp)");
    EXPECT_EQ(Server(1, 1, "a", std::nullopt, ServerProtocol::ikev2).description(), "(id: 1, ip: a, protocol: ikev2)");
    EXPECT_EQ(udp.encoded(),
              R"({"id":7,"bundleId":3,"ip":"10.1.2.3","lat":1.5,"lon":-2.25,"serverProtocol":"openvpn_udp"})");
    // Without a location both keys are left out; they are not written as null.
    EXPECT_EQ(Server(7, 3, "10.1.2.3", std::nullopt, ServerProtocol::tcp).encoded(),
              R"({"id":7,"bundleId":3,"ip":"10.1.2.3","serverProtocol":"openvpn_tcp"})");
    // Equality ignores the location, so the round trip checks it in a line of its own.
    const auto back = Server::decoded(udp.encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, udp);
    EXPECT_EQ(back->location(), udp.location());
    // The location takes no part in equality; the technology does.
    EXPECT_EQ(udp, Server(7, 3, "10.1.2.3", std::nullopt, ServerProtocol::udp));
    EXPECT_NE(udp, Server(7, 3, "10.1.2.3", std::nullopt, ServerProtocol::tcp));
    // The bundle id counts as well: the same server id and ip in bundle 4 is another server.
    EXPECT_NE(udp, Server(7, 4, "10.1.2.3", std::nullopt, ServerProtocol::udp));
}

// A missing or mistyped id, bundleId, ip or technology rejects the server, while a bad coordinate
// costs it only its location.
TEST(Server, DecodingIsStrictExceptForTheCoordinates) {
    struct Case {
        const char* name;
        const char* json;
        bool decodes;
        bool located;
    };
    // Half a position is no position: with lat 1 and lon missing, null or of the wrong type, the
    // server decodes but has no location. Numbers are not read from text, so an id of "1" rejects
    // the whole server and a lat of "1" drops the location.
    const Case cases[] = {
        {"complete", R"({"id":1,"bundleId":2,"ip":"a","lat":1,"lon":2,"serverProtocol":"ikev2_ipsec"})", true, true},
        {"no lon", R"({"id":1,"bundleId":2,"ip":"a","lat":1,"serverProtocol":"openvpn_udp"})", true, false},
        {"lat not a number", R"({"id":1,"bundleId":2,"ip":"a","lat":"1","lon":2,"serverProtocol":"openvpn_udp"})", true,
         false},
        {"lon null", R"({"id":1,"bundleId":2,"ip":"a","lat":1,"lon":null,"serverProtocol":"openvpn_udp"})", true, false},
        {"unknown technology", R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"x"})", false, false},
        {"no technology", R"({"id":1,"bundleId":2,"ip":"a"})", false, false},
        {"ip null", R"({"id":1,"bundleId":2,"ip":null,"serverProtocol":"openvpn_udp"})", false, false},
        {"id as text", R"({"id":"1","bundleId":2,"ip":"a","serverProtocol":"openvpn_udp"})", false, false},
        {"no bundleId", R"({"id":1,"ip":"a","serverProtocol":"openvpn_udp"})", false, false},
        {"an array", R"([1,2])", false, false},
        {"not JSON", "server", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Server::decoded(c.json);
        // A mismatch ends the test here, so the cases after it are not run.
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (decoded) {
            EXPECT_EQ(decoded->location().has_value(), c.located);
        }
    }
    // The constructor reports the same bad input by throwing, with the field's name in the
    // message, where decoded gives an empty result.
    try {
        Server(nlohmann::json::parse(R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"x"})"));
        // FAIL records the failure and returns from the test; it throws nothing that the catch
        // below could take for the expected error.
        FAIL() << "decoded";
    } catch (const BackendClientKit::DecodingError& error) {
        EXPECT_STREQ(error.what(), "serverProtocol: data corrupted");
    }
}

// Random order cannot be checked from one run, so these tests gather the orders of many runs and
// then check what holds in each of them and how many variants turned up.
class ServersListBuilderTest : public ::testing::Test {
protected:
    // Runs `build` with many random sources; gives every order seen of each technology's list.
    template <typename Build>
    std::set<Ids> orders(Build&& build) {
        // A set of whole results, so equal orders from different seeds count once.
        std::set<Ids> seen;
        // Every seed gets a builder of its own. If two orders are equally likely and the draws
        // independent, the chance that 64 runs show only one of them is 2 in 2^64, small enough to
        // demand both.
        for (std::uint64_t seed = 1; seed <= 64; ++seed) {
            ServersListBuilder builder(std::make_shared<SystemRandomSource>(seed));
            auto lists = idsOf(build(builder));
            // ASSERT_TRUE can't be used in a function that returns a value, so the failure is
            // recorded here and the check below keeps an empty result from being dereferenced.
            EXPECT_TRUE(lists);
            if (lists) seen.insert(*lists);
        }
        return seen;
    }
};

// Servers 2 and 4 share a band at 150 km, so their order may vary, while 5 at 40 km and 6 at 260
// km are alone in theirs and keep their places. Server 3 has a latitude but no longitude, so it
// goes to the tail with server 1.
TEST_F(ServersListBuilderTest, NearestBandFirstShuffledInsideEachBandUnlocatedServersLast) {
    const auto bundle7 = bundle(7, std::vector{technology(
                                       "openvpn_udp", std::vector{address(1, "192.0.2.1"), located(2, 150),
                                                                  address(3, "192.0.2.3", bck::Location(0.5, std::nullopt)),
                                                                  located(4, 150), located(5, 40), located(6, 260)})});
    const auto seen = orders([&](ServersListBuilder& b) { return b.serversFor(*bundle7, &kMember); });
    // Each set gathers the orders seen of one pair that may swap.
    std::set<std::vector<std::int64_t>> nearBand, unlocatedTail;
    for (const auto& lists : seen) {
        const auto& list = lists.at(ServerProtocol::udp);
        // The positions below are read without further checks, so a list of another length must
        // stop the test first.
        ASSERT_EQ(list.size(), 6u);
        EXPECT_EQ(list[0], 5);  // 40 km
        EXPECT_EQ(std::set<std::int64_t>(list.begin() + 1, list.begin() + 3), (std::set<std::int64_t>{2, 4}));  // 150 km
        EXPECT_EQ(list[3], 6);  // 260 km
        EXPECT_EQ(std::set<std::int64_t>(list.begin() + 4, list.end()), (std::set<std::int64_t>{1, 3}));  // no coordinates
        nearBand.insert({list[1], list[2]});
        unlocatedTail.insert({list[4], list[5]});
    }
    // A pair has two orders, so a size of 2 means both occurred; a size of 1 would mean the
    // builder kept the given order or a fixed one.
    EXPECT_EQ(nearBand.size(), 2u);  // random order inside a band
    EXPECT_EQ(unlocatedTail.size(), 2u);
}

// When the member's position is missing or incomplete, distance plays no part: the server at 500
// km and the one without coordinates come first as readily as the one at 10 km.
TEST_F(ServersListBuilderTest, WithoutAUsableLocationEveryListIsShuffledWhole) {
    const auto bundle7 = bundle(7, std::vector{technology("openvpn_tcp", std::vector{located(1, 500), located(2, 10),
                                                                                      address(3, "192.0.2.3")}),
                                               technology("ikev2_ipsec", std::vector{located(4, 10)})});
    const bck::Location latitudeOnly(0.0, std::nullopt);
    // The cast gives both entries one pointer type; a bare nullptr next to an address would leave
    // the loop's list without a common type.
    for (const bck::Location* near : {static_cast<const bck::Location*>(nullptr), &latitudeOnly}) {
        SCOPED_TRACE(near ? "location without longitude" : "no location");
        const auto seen = orders([&](ServersListBuilder& b) { return b.serversFor(*bundle7, near); });
        std::set<std::int64_t> heads;
        for (const auto& lists : seen) {
            // Each technology is shuffled within its own list, so the single IKEv2 server stays
            // where it is and none moves between lists.
            EXPECT_EQ(lists.at(ServerProtocol::ikev2), std::vector<std::int64_t>{4});
            const auto& tcp = lists.at(ServerProtocol::tcp);
            EXPECT_EQ(std::set<std::int64_t>(tcp.begin(), tcp.end()), (std::set<std::int64_t>{1, 2, 3}));
            heads.insert(tcp.front());
        }
        // Three different heads mean that each of the three servers came first at least once.
        EXPECT_EQ(heads.size(), 3u);
    }
    // A known location doesn't change the outcome for a bundle with unknown technologies only:
    // there is no result.
    ServersListBuilder builder(std::make_shared<FixedRandom>());
    EXPECT_EQ(builder.serversFor(*bundle(8, std::vector{technology("wireguard", std::vector{located(1, 1)})}), &kMember),
              std::nullopt);
}

// Each bundle's lists are ordered first, and a bundle then counts with the smallest distance at
// the head of any of its lists. Servers further down play no part.
TEST(ServersListBuilder, BestOfSeveralBundlesGoesByTheNearestListHead) {
    // Each list here holds at most one server, so the shuffle can't change a result and any seed
    // would do.
    ServersListBuilder builder(std::make_shared<SystemRandomSource>(5));
    const auto udp = [](std::vector<Address> ips) { return std::vector{technology("openvpn_udp", std::move(ips))}; };
    const auto nearestWithoutId = bundle(std::nullopt, udp({located(1, 10)}));
    const auto far = bundle(20, udp({located(2, 300)}));
    // The udp head is 700 km away but the IKEv2 head only 120 km, so this bundle counts as 120 and
    // beats the other at 300.
    const auto near = bundle(30, std::vector{technology("openvpn_udp", std::vector{located(3, 700)}),
                                             technology("ikev2_ipsec", std::vector{located(4, 120)})});
    const auto unlocated = bundle(40, udp({address(5, "192.0.2.5")}));
    // Reads the chosen bundle's id from its first server, so a bundle chosen with an empty list
    // looks the same as no choice: both give an empty optional.
    const auto bundleOf = [](const std::optional<ServerLists>& lists) -> std::optional<std::int64_t> {
        if (!lists || lists->empty() || lists->begin()->second.empty()) return std::nullopt;
        return lists->begin()->second.front().bundleId();
    };
    struct Case {
        const char* name;
        std::vector<Bundle> bundles;
        std::optional<std::int64_t> expected;
    };
    // The bundle without id lies nearest at 10 km but has no list head to measure, so it loses to
    // the others, yet it is taken when alone. In the last case the second bundle 30, at 900 km,
    // replaces the one at 120 km, and the bundle at 300 km wins.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"three, one without id: the other two are compared", {nearestWithoutId, far, near}, 30},
        {"one bundle is taken whatever it lacks", {nearestWithoutId}, std::nullopt},
        {"unlocated only when nothing else has a head distance", {unlocated, far}, 20},
        {"unlocated after a located one", {far, unlocated}, 20},
        {"only unlocated", {unlocated}, 40},
        {"a later bundle with the same id replaces an earlier one",
         {near, bundle(30, udp({located(6, 900)})), far}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bundleOf(builder.serversForBestOf(c.bundles, &kMember)), c.expected);
    }
    // Without a location one bundle is picked at random, even one without servers.
    ServersListBuilder second(std::make_shared<FixedRandom>(1));
    // The fixed source makes the pick land on the second bundle, which has id 20, though the first
    // has a nearer server.
    EXPECT_EQ(bundleOf(second.serversForBestOf({near, far, unlocated}, nullptr)), 20);
    // The pick lands on the second bundle again, the one without id; its udp list is there but
    // empty.
    EXPECT_EQ(second.serversForBestOf({near, nearestWithoutId}, nullptr).value()[ServerProtocol::udp].size(), 0u);
}

// The rotator keeps a position for each technology, so taking a udp server in between doesn't move
// the IKEv2 position.
TEST(ServersRotator, WalksEachTechnologysListRoundAndRound) {
    ServersRotator rotator;
    const std::vector<Server> ike{server(1, ServerProtocol::ikev2), server(2, ServerProtocol::ikev2),
                                  server(3, ServerProtocol::ikev2)};
    const std::vector<Server> udp{server(4), server(5)};
    std::vector<std::int64_t> handed;
    for (int i = 0; i < 4; ++i) handed.push_back(rotator.nextServer(ike, ServerProtocol::ikev2).id());
    handed.push_back(rotator.nextServer(udp, ServerProtocol::udp).id());
    handed.push_back(rotator.nextServer(ike, ServerProtocol::ikev2).id());
    handed.push_back(rotator.nextServer(udp, ServerProtocol::udp).id());
    handed.push_back(rotator.nextServer(udp, ServerProtocol::udp).id());
    // IKEv2 hands out 1, 2, 3 and wraps to 1; udp starts at 4; IKEv2 goes on with 2; udp gives 5
    // and wraps to 4.
    EXPECT_EQ(handed, (std::vector<std::int64_t>{1, 2, 3, 1, 4, 2, 5, 4}));
    // A list that shrank below the position starts again at its head.
    rotator.connectCounts[ServerProtocol::ikev2] = 7;
    // Position 7 in a list of three gives the head, server 1. Taking the remainder, 7 mod 3 = 1,
    // would have given server 2.
    EXPECT_EQ(rotator.nextServer(ike, ServerProtocol::ikev2).id(), 1);
    rotator.reset();
    // Udp stood at server 5 next; after the reset it begins again with 4.
    EXPECT_EQ(rotator.nextServer(udp, ServerProtocol::udp).id(), 4);
    try {
        // An empty list has no server to return, so the rotator throws an error the caller can
        // tell apart by its code.
        rotator.nextServer({}, ServerProtocol::tcp);
        FAIL() << "an empty list gave a server";
    } catch (const VPNErrorException& error) {
        EXPECT_EQ(error.error(), VPNError::noAvailableServers);
    }
}

// One bundle is taken as it is. With several, only those with an identifier and an IKEv2 address
// compete; the nearest band is kept, and one of its addresses, drawn at random, decides the
// bundle.
TEST(ServerPicker, NearestBundleByARandomIKEv2AddressOfTheNearestBand) {
    const auto noIke = [](std::int64_t id, const char* identifier) {
        return bundle(id, std::vector{technology("openvpn_udp", std::vector{located(id, 10)})}, identifier);
    };
    const auto ike = [](std::int64_t id, std::optional<std::string> identifier, std::vector<Address> ips) {
        return bundle(id, std::vector{technology("ikev2_ipsec", std::move(ips))}, identifier);
    };
    ServerPicker fixed(std::make_shared<FixedRandom>());
    const auto only = noIke(1, "a");
    // A single bundle needs no IKEv2 address, since there is nothing to compare it with.
    EXPECT_EQ(fixed.nearestBundle({only}, &kMember), only);
    // With two bundles there is a choice to make, and neither has an address that could take part
    // in it.
    EXPECT_EQ(fixed.nearestBundle({noIke(1, "a"), noIke(2, "b")}, &kMember), nullptr);
    EXPECT_EQ(fixed.nearestBundle({}, &kMember), nullptr);
    // Without an identifier a bundle is not a candidate.
    EXPECT_EQ(fixed.nearestBundle({ike(1, std::nullopt, {located(1, 10)}), noIke(2, "b")}, &kMember), nullptr);

    const auto far = ike(1, "far", {located(1, 500)});
    // Its second address, 900 km away, must not count against it: each address competes by itself,
    // and the one at 40 km is in the nearest band.
    const auto near = ike(2, "near", {located(2, 40), located(3, 900)});
    // At 60 km it shares band 0 with the address at 40 km, so either bundle may win although one
    // is nearer.
    const auto alsoNear = ike(3, "also-near", {located(4, 60)});
    const auto unlocated = ike(4, "unlocated", {address(5, "192.0.2.5")});
    std::set<std::shared_ptr<bck::ServerBundle>> picked, pickedWithoutLocation;
    // Both calls use the same picker, the one without a location after the other; 64 seeds give
    // every candidate ample chance to turn up.
    for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        ServerPicker picker(std::make_shared<SystemRandomSource>(seed));
        picked.insert(picker.nearestBundle({far, near, unlocated, alsoNear}, &kMember));
        pickedWithoutLocation.insert(picker.nearestBundle({far, near, unlocated, alsoNear}, nullptr));
    }
    // The sets hold pointers, so this also shows that the picker returns the given bundle objects
    // and not copies.
    EXPECT_EQ(picked, (std::set<std::shared_ptr<bck::ServerBundle>>{near, alsoNear}));
    // Without a member location no band can be formed, so the bundle without coordinates is drawn
    // from as well.
    EXPECT_EQ(pickedWithoutLocation, (std::set<std::shared_ptr<bck::ServerBundle>>{far, near, unlocated, alsoNear}));

    // Same identifier twice: the later bundle's address counts, the first bundle is the answer.
    const auto first = ike(5, "x", {located(6, 700)});
    const auto second = ike(6, "x", {located(7, 10)});
    // The later address at 10 km beats the other bundle at 500 km; had the first bundle's own 700
    // km counted, the answer would have been that other one.
    EXPECT_EQ(fixed.nearestBundle({first, far, second}, &kMember), first);
}

}  // namespace
}  // namespace orbis
