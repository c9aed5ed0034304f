/*
 * Checks how AppState describes itself, how it is stored as JSON and read back, when two states
 * are equal, and how a state comes from a VPNStatus and turns into the analytics one. Most checks
 * are table rows run in a loop, with SCOPED_TRACE naming the failing row. The stored JSON refers
 * to a bundle by its id alone, so decoding needs a lookup from id to bundle, which the tests back
 * with a map.
 */
#include <gtest/gtest.h>

#include "AppStateTestSupport.h"
#include "Core/AppState.h"

namespace orbis {
namespace {

using BackendClientKit::ServerProtocol;
using testing::gateway;
using Json = nlohmann::json;

// Plays the bundle store during decoding. An id that is not in the map gives a null pointer, and
// the "unknown id" row further down depends on that to get a state without a bundle.
struct MapBundles final : BundlesStorageProtocol {
    std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t id) const override {
        auto it = stored.find(id);
        return it == stored.end() ? nullptr : it->second;
    }
    std::map<std::int64_t, std::shared_ptr<BackendClientKit::ServerBundle>> stored;
};

const auto deFra = gateway(12, "de-fra");

// A missing bundle and a bundle without an identifier must read the same. Connecting and connected
// then keep their trailing space, while disconnected drops the "from" part: "Disconnected from
// de-fra" becomes "Disconnected".
TEST(AppState, DescriptionsNameTheBundleIdentifier) {
    const auto noIdentifier = gateway(12, std::nullopt);
    struct Case {
        AppState state;
        const char* text;
    };
    const Case cases[] = {
        {AppState::connecting(deFra, "192.0.2.1", ServerProtocol::ikev2), "Connecting to de-fra"},
        {AppState::connected(deFra, "192.0.2.1", ServerProtocol::ikev2, " "), "Connected to de-fra"},
        {AppState::connected(nullptr, std::nullopt, std::nullopt, std::nullopt), "Connected to "},
        {AppState::disconnected(deFra, std::nullopt, std::nullopt), "Disconnected from de-fra"},
        {AppState::disconnected(nullptr, std::nullopt, std::nullopt), "Disconnected"},
        {AppState::disconnected(noIdentifier, std::nullopt, std::nullopt), "Disconnected"},
        {AppState::connecting(noIdentifier, std::nullopt, std::nullopt), "Connecting to "},
        {AppState::disconnecting(deFra, std::nullopt, std::nullopt), "Disconnecting"},
        {AppState::inactive(), "Account is inactive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.state.description(), c.text);
    }
}

TEST(AppState, StoredFormRoundTripsThroughTheBundleStore) {
    MapBundles bundles;
    bundles.stored[12] = gateway(12, "de-fra");  // an equal bundle, not the same object
    struct Case {
        AppState state;
        Json stored;
        std::optional<AppState> decoded;
    };
    const Case cases[] = {
        {AppState::connected(deFra, "192.0.2.1", ServerProtocol::udp, "203.0.113.9"), {{"connected", 12}},
         AppState::connected(deFra, std::nullopt, std::nullopt, std::nullopt)},
        {AppState::connecting(deFra, "192.0.2.1", ServerProtocol::udp), {{"connecting", 12}},
         AppState::connecting(deFra, std::nullopt, std::nullopt)},
        {AppState::disconnected(deFra, std::nullopt, std::nullopt), {{"disconnected", 12}},
         AppState::disconnected(deFra, std::nullopt, std::nullopt)},
        // Written with its bundle, read back without it.
        {AppState::disconnecting(deFra, std::nullopt, std::nullopt), {{"disconnecting", 12}},
         AppState::disconnecting(nullptr, std::nullopt, std::nullopt)},
        {AppState::connected(nullptr, "192.0.2.1", std::nullopt, " "), {{"connected", "NaN"}}, std::nullopt},
        {AppState::connected(gateway(std::nullopt, "x"), std::nullopt, std::nullopt, std::nullopt),
         {{"connected", "NaN"}}, std::nullopt},
        {AppState::inactive(), {{"inactive", "NaN"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // Writing and reading are checked separately against the same literal JSON, so matching
        // mistakes in the two directions cannot cancel out.
        EXPECT_EQ(c.state.dictionary(), c.stored);
        EXPECT_EQ(AppState::fromDictionary(c.stored, bundles), c.decoded);
    }
}

// Two kinds of odd input are told apart. Anything but a one-entry object with an integer id gives
// no state at all; a well-formed entry still gives a state, even when its key or its id is
// unknown.
TEST(AppState, DecodingRefusesWhatTheApplicationNeverWrites) {
    MapBundles bundles;
    bundles.stored[12] = deFra;
    struct Case {
        const char* name;
        Json stored;
        std::optional<AppState> decoded;
    };
    // An unknown id keeps the connected state but without a bundle, and a key such as "paused"
    // turns into inactive. The JSON type of the number matters as well as its value: 12 is
    // accepted while 12.0 is refused, as is the largest unsigned 64-bit number, which does not fit
    // the std::int64_t that the lookup takes.
    const Case cases[] = {
        {"unknown id", {{"connected", 99}}, AppState::connected(nullptr, std::nullopt, std::nullopt, std::nullopt)},
        {"other key with an id", {{"paused", 12}}, AppState::inactive()},
        {"inactive with an id", {{"inactive", 12}}, AppState::inactive()},
        {"a list", Json::array({Json{{"connected", 12}}}), std::nullopt},
        {"a number", 12, std::nullopt},
        {"a text", "connected", std::nullopt},
        {"null", nullptr, std::nullopt},
        {"empty", Json::object(), std::nullopt},
        {"two entries", {{"connected", 12}, {"connecting", 13}}, std::nullopt},
        {"id as text", {{"connected", "12"}}, std::nullopt},
        {"id with a fraction", {{"connected", 12.5}}, std::nullopt},
        {"id as floating point", {{"connected", 12.0}}, std::nullopt},
        {"id as Boolean", {{"connected", true}}, std::nullopt},
        {"id null", {{"connected", nullptr}}, std::nullopt},
        {"id beyond 64 bits", {{"connected", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
        {"nested garbage", {{"connected", Json::array({Json{{"id", Json::array({12})}}})}}, std::nullopt},
        {"nested object", {{"connected", {{"connected", 12}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppState::fromDictionary(c.stored, bundles), c.decoded);
    }
}

TEST(AppState, EqualityAndTheStateOfAVPNStatus) {
    // Bundles are compared by content: a second gateway built from 12 and "de-fra" is another
    // object, yet it makes an equal state.
    EXPECT_EQ(AppState::connected(deFra, "a", ServerProtocol::tcp, " "),
              AppState::connected(gateway(12, "de-fra"), "a", ServerProtocol::tcp, " "));
    EXPECT_NE(AppState::connected(deFra, "a", ServerProtocol::tcp, " "),
              AppState::connected(deFra, "a", ServerProtocol::tcp, "203.0.113.9"));
    EXPECT_NE(AppState::disconnected(deFra, std::nullopt, std::nullopt),
              AppState::disconnected(nullptr, std::nullopt, std::nullopt));
    // The identifier alone is not enough: the same "de-fra" under id 13 makes a different state.
    EXPECT_NE(AppState::disconnected(deFra, std::nullopt, std::nullopt),
              AppState::disconnected(gateway(13, "de-fra"), std::nullopt, std::nullopt));
    EXPECT_NE(AppState::disconnecting(nullptr, std::nullopt, std::nullopt),
              AppState::disconnected(nullptr, std::nullopt, std::nullopt));

    const auto udp = ServerProtocol::udp;
    struct Case {
        VPNStatus status;
        AppState state;
    };
    const Case cases[] = {
        {VPNStatus::connected("12", "192.0.2.1", udp, " "), AppState::connected(deFra, "192.0.2.1", udp, " ")},
        {VPNStatus::connecting("12", "192.0.2.1", udp), AppState::connecting(deFra, "192.0.2.1", udp)},
        {VPNStatus::disconnected("12", "192.0.2.1", udp), AppState::disconnected(deFra, "192.0.2.1", udp)},
        {VPNStatus::disconnecting("12", "192.0.2.1", udp), AppState::disconnecting(deFra, "192.0.2.1", udp)},
        {VPNStatus::invalid(), AppState::disconnected(nullptr, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.description());
        // deFra is passed for every row, the invalid one included, and there the result must still
        // hold no bundle.
        EXPECT_EQ(AppState::map(c.status, deFra), c.state);
    }
}

TEST(AppState, ConvertsToTheAnalyticsConnectionState) {
    using K = GatewayConnectionState::Kind;
    // Inactive is checked after the loop because it carries no bundle, whereas the loop expects
    // deFra back from each row.
    const std::pair<AppState, K> cases[] = {
        {AppState::disconnecting(deFra, std::nullopt, std::nullopt), K::disconnecting},
        {AppState::disconnected(deFra, std::nullopt, std::nullopt), K::disconnected},
        {AppState::connecting(deFra, std::nullopt, std::nullopt), K::connecting},
        {AppState::connected(deFra, std::nullopt, std::nullopt, std::nullopt), K::connected},
    };
    for (const auto& [state, kind] : cases) {
        SCOPED_TRACE(state.description());
        const auto converted = state.gatewayConnectionState();
        EXPECT_EQ(converted.kind, kind);
        EXPECT_EQ(converted.serverBundle, deFra);
    }
    EXPECT_EQ(AppState::inactive().gatewayConnectionState().kind, K::inactive);
    EXPECT_EQ(AppState::inactive().gatewayConnectionState().serverBundle, nullptr);
}

}  // namespace
}  // namespace orbis
