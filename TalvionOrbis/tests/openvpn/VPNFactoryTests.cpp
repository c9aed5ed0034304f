// The VPN factory in a process of its own (its statics live for the process): the wiring of the
// statics over a given environment and the profile manager it makes. The environment is a
// scripted IKEv2 profile layer, an OpenVPN manager without a reachable helper, a fake keychain and
// a manual Wi-Fi source, with the database and defaults in a throwaway home.
#include <gtest/gtest.h>

#include "DB/DBFactory.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "Logger/VPNLogger.h"
#include "VPN/VPNFactory.h"
#include "VPN/VPNWrapper.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/TestSupport.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis {
namespace {

// Stands in for the insights backend. The tests only compare which manager a driver holds, so no
// lookup has to finish.
class StubInsights final : public IPInsightsManagerProtocol {
  public:
    // Hands out the promise half of a pending pair and drops the other half, so nothing here ever
    // settles it and a caller that chains on it gets neither a value nor an error.
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() override {
        return Promise<std::shared_ptr<BackendClientKit::IPInsight>>::pending().first;
    }
};

// State shared by the suite's tests and the environment's factory lambdas. Each lambda records
// what it makes here, which lets a test count the objects and compare them with those the
// factory's statics hold.
struct Fixture {
    // Declared first so that the throwaway home is in place before the other members are
    // constructed.
    platform::testing::TemporaryHome home;
    platform::testing::TemporaryDirectory dir{"vpn-factory"};
    std::shared_ptr<platform::keychain::testing::FakeKeychain> keychain =
        std::make_shared<platform::keychain::testing::FakeKeychain>("com.talvion.macos.orbis.credentials");
    std::shared_ptr<IkeTunnelKit::testing::ScriptedVPNManager> profile =
        std::make_shared<IkeTunnelKit::testing::ScriptedVPNManager>(
            platform::NotificationCenter::defaultCenter());
    std::vector<std::shared_ptr<platform::wifi::testing::ManualWiFiNetworkSource>> wifiSources;
    std::vector<std::shared_ptr<IPInsightsManagerProtocol>> insights;
    int reachabilityMade = 0;
};

// Null until SetUpTestSuite runs. The lambdas go through this pointer and capture nothing, so it
// must stay valid as long as the factory can call them.
Fixture* fixture = nullptr;

class VPNFactoryTest : public ::testing::Test {
  protected:
    // Runs once before the first test, because the environment has to be given before anything
    // asks the factory for one of its statics.
    static void SetUpTestSuite() {
        fixture = new Fixture();
        VPNFactory::Environment e;
        // Nothing creates a socket at this path in the fresh directory, and the installer below
        // always fails, so the OpenVPN side finds no helper.
        e.openVPN.socketPath = (fixture->dir.path() / "no-helper.sock").string();
        e.openVPN.installer = std::make_shared<NoInstaller>();
        e.openVPN.requiredPeerUid = std::nullopt;
        e.ikeProfileManager = fixture->profile;
        e.credentialsKeychain = fixture->keychain;
        e.makeWiFiSource = [] {
            auto source = std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>();
            fixture->wifiSources.push_back(source);
            return source;
        };
        // Only the call is counted; the null result means the layer is built here without a
        // reachability object.
        e.makeReachability = []() -> std::shared_ptr<NetworkReachability> {
            ++fixture->reachabilityMade;
            return nullptr;
        };
        e.makeIPInsightsManager = [] {
            auto manager = std::make_shared<StubInsights>();
            fixture->insights.push_back(manager);
            return manager;
        };
        ASSERT_TRUE(VPNFactory::setEnvironment(std::move(e)));
    }

    // Declared after its use above, which works because member function bodies are compiled once
    // the class is complete.
    struct NoInstaller final : platform::servicemanagement::HelperInstaller {
        platform::servicemanagement::InstallResult install(const std::string&) override {
            return platform::servicemanagement::InstallResult::failure(
                platform::servicemanagement::InstallError::Kind::installFailed, "no helper in this test");
        }
    };
};

TEST_F(VPNFactoryTest, TheConnectionHelperWiresTheWholeLayerOnce) {
    // This first call builds the statics, so the refusal checked next depends on it.
    ConnectionHelper& helper = VPNFactory::connectionHelper();
    EXPECT_FALSE(VPNFactory::setEnvironment({}));  // once built, the environment stays

    // The statics are the ones the others were built over.
    EXPECT_EQ(&helper, &VPNFactory::connectionHelper());
    EXPECT_EQ(&helper.connectionManager(), &VPNFactory::connectionManager());
    EXPECT_EQ(&VPNFactory::connectionManager().vpn(), &VPNFactory::vpn());
    EXPECT_EQ(&VPNFactory::vpn().ikeDriver(), VPNFactory::ikeDriver().get());
    EXPECT_EQ(&VPNFactory::vpn().openVPNDriver(), VPNFactory::openVPNDriver().get());
    EXPECT_EQ(VPNFactory::ikeManager(), IkeTunnelKit::IKEv2VPNManager::shared());
    EXPECT_EQ(VPNFactory::ikeDriver()->ikeManager(), VPNFactory::ikeManager());
    EXPECT_EQ(VPNFactory::openVPNDriver()->openVPNManager(), VPNFactory::openVPNManager());
    EXPECT_EQ(VPNFactory::vpn().statusObserver(), &VPNFactory::connectionManager());

    // Each driver has its own IP-insights manager; the IKEv2 profile name; one logger for all.
    ASSERT_EQ(fixture->insights.size(), 2u);
    // The index is the order of creation: the IKEv2 driver's manager is made first, the OpenVPN
    // driver's second.
    EXPECT_EQ(VPNFactory::ikeDriver()->ipInsightsManager(), fixture->insights[0]);
    EXPECT_EQ(VPNFactory::openVPNDriver()->ipInsightsManager(), fixture->insights[1]);
    EXPECT_EQ(VPNFactory::ikeDriver()->profileName(), "Talvion Orbis IKEv2");
    EXPECT_EQ(VPNFactory::openVPNDriver()->profileName(), std::nullopt);
    EXPECT_EQ(OvpnBridgeKit::logger(), VPNLogger::shared());
    EXPECT_EQ(VPNWrapper::logger(), VPNLogger::shared());

    // The connector and each picker and connection log watch a Wi-Fi source of their own.
    EXPECT_GE(fixture->wifiSources.size(), 3u);
    // Exactly one watch per source shows that none is shared between two watchers or left
    // unwatched.
    for (const auto& source : fixture->wifiSources) EXPECT_EQ(source->watchAttempts, 1);
    EXPECT_GE(fixture->reachabilityMade, 1);
}

// The order of the steps matters: the failing install needs an empty credentials store, and the
// later steps fill it.
TEST_F(VPNFactoryTest, InstallingTheProfileWithoutCredentialsFailsAtOnceWithoutTheDriver) {
    auto profileManager = VPNFactory::makeProfileManager();
    bool failed = false;
    // Starts non-null so that the check for a null error below proves the callback really passed
    // one.
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error("unset"));
    // The scripted profile is shared by the suite and may already hold calls, so the test compares
    // counts and does not expect zero.
    const auto before = fixture->profile->calls().size();
    profileManager->installProfile([] { FAIL(); },
                                   [&](std::exception_ptr e) {
                                       failed = true;
                                       error = e;
                                   });
    // Checked without draining the main queue, so the failure callback must have run inside
    // installProfile itself.
    EXPECT_TRUE(failed);
    EXPECT_FALSE(error);
    EXPECT_EQ(fixture->profile->calls().size(), before);

    // With stored credentials the IKEv2 profile is created for the placeholder server.
    ASSERT_TRUE(UserServicesCredentialsStorage(DBFactory::localDatabase(), fixture->keychain)
                    .replace(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "alice", "s3cret")));
    bool installed = false;
    profileManager->installProfile([&] { installed = true; }, [](std::exception_ptr) { FAIL(); });
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] {
            // Success arrives asynchronously. The test occupies this thread, so the wait itself
            // has to run the queued main-thread work.
            platform::testing::drainMainQueue();
            return installed;
        },
        std::chrono::seconds(10)));
    // Stops the test if the last call is another operation, since the next lines dereference its
    // config.
    ASSERT_EQ(fixture->profile->calls().back().operation, "createProfile");
    EXPECT_EQ(fixture->profile->calls().back().config->serverIp, "127.0.0.1");
    EXPECT_EQ(fixture->profile->calls().back().config->name, "Talvion Orbis IKEv2");

    fixture->profile->profileExistsAnswer = true;
    // Empty means no answer yet, which keeps a reply of false distinct from a callback that never
    // came.
    std::optional<bool> set;
    VPNFactory::profileManager().isVPNProfileSet([&](bool answer) { set = answer; });
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] {
            platform::testing::drainMainQueue();
            return set.has_value();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(set, true);
}

}  // namespace
}  // namespace orbis
