// Sleep, wake and power-off as logind announces them, through the real power source on a private
// bus: the manager holds the stored state across sleep and reconnects at wake.
#include <gtest/gtest.h>

#include <QVariant>

#include "AppStateTestSupport.h"
#include "power/LogindPowerEventSource.h"
#include "power/testing/FakeLogind.h"

namespace orbis {
namespace {

using BackendClientKit::ServerProtocol;
using Json = nlohmann::json;

class AppStateSleepTest : public testing::AppStateFixture {
protected:
    platform::power::testing::FakeLogind logind;
    platform::power::LogindPowerEventSource workspace{logind.address()};
};

TEST_F(AppStateSleepTest, SleepKeepsTheSessionAndWakeReconnectsIt) {
    ASSERT_TRUE(workspace.isWatching());
    // Auto-connect at launch skips the launch check; the wake check still uses the stored state.
    setConnectAtLaunch(true);
    helper.current = VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " ");
    auto manager = makeManager(workspace);
    ASSERT_EQ(stored(), (Json{{"connected", 12}}));
    events.clear();
    testing::LogWatch log;

    logind.prepareForSleep(true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !manager->canLogLastAppState(); }));
    EXPECT_EQ(log.count("[AppStateManager] Workspace is going to sleep"), 1u);
    EXPECT_EQ(log.count("[AppStateManager] Prevent logging app state"), 1u);

    // The system drops the tunnel meanwhile.
    postStatus(VPNStatus::disconnected("12", "192.0.2.1", ServerProtocol::ikev2));
    EXPECT_EQ(manager->currentState(), AppState::disconnected(testing::gateway(12, "de-fra"), "192.0.2.1", ServerProtocol::ikev2));
    EXPECT_EQ(stored(), (Json{{"connected", 12}}));

    // Malformed signals and signals from another sender change nothing.
    logind.sendSignal("PrepareForSleep", {QVariant(QStringLiteral("false"))});
    logind.sendSignal("PrepareForSleep", {});
    logind.sendSignal("PrepareForSleep", {QVariant(false)}, /*asImpostor=*/true);
    logind.prepareForSleep(false);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return manager->canLogLastAppState(); }));
    const std::string text = log.text();
    const auto wake = text.find("[AppStateManager] Workspace did wake");
    const auto allow = text.find("[AppStateManager] Allow logging app state");
    ASSERT_NE(wake, std::string::npos);
    ASSERT_NE(allow, std::string::npos);
    EXPECT_LT(wake, allow);
    EXPECT_EQ(log.count("[AppStateManager] Workspace did wake"), 1u);
    EXPECT_EQ(log.count("[AppStateManager] Last session has unhandled termination, going to reconnect to: de-fra"), 1u);
    // Exactly one reconnect, asked while storing was still off.
    EXPECT_EQ(events, (std::vector<std::string>{"posted Connected to de-fra -> Disconnected from de-fra",
                                                "connect 12 waiting while storing is off"}));

    logind.prepareForShutdown(true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !manager->canLogLastAppState(); }));
    EXPECT_EQ(log.count("[AppStateManager] Workspace is going to power off (or logout)"), 1u);
    EXPECT_EQ(log.count("[AppStateManager] Prevent logging app state"), 2u);
}

}  // namespace
}  // namespace orbis
