// The IKEv2 driver over the library's manager on a scripted profile layer: the connection request,
// status mapping with IP insights, the bundle re-read, failure notices and the library's queue.
#include <gtest/gtest.h>

#include "Core/NotificationNames.h"
#include "Core/StartupValues.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/VPNErrorException.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using IkeTunnelKit::IKEv2VPNManagerStatus;
using IkeTunnelKit::VPNManagerState;
using IkeTunnelKit::VPNState;
using Protocol = BackendClientKit::ServerProtocol;
using Insight = std::shared_ptr<BackendClientKit::IPInsight>;

// Every request stays pending until the test answers it.
class PendingInsights final : public IPInsightsManagerProtocol {
  public:
    // The n-th request keeps its resolver at index n - 1, so answer(0, ...) settles the first
    // request and resolvers.size() is the number of requests the driver has made.
    Promise<Insight> getIPInsights() override {
        auto [promise, resolver] = Promise<Insight>::pending();
        resolvers.push_back(resolver);
        return promise;
    }
    // at() throws for a request that was never made, so a test fails there instead of reading past
    // the vector. Passing std::nullopt as the address gives an insight that arrived but holds no
    // address, which is not the same as no answer yet.
    void answer(std::size_t index, std::optional<std::string> ip) {
        resolvers.at(index).fulfill(std::make_shared<BackendClientKit::IPInsight>(
            ip, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt));
    }
    std::vector<Resolver<Insight>> resolvers;
};

// Collects what the driver tells its delegate. Both callbacks also check the thread, so every test
// that reaches them verifies delivery on the main thread as a side effect.
class RecordingFacade final : public VPNDriverDelegate {
  public:
    void vpnDriverStatusDidChange(VPNDriverProtocol&, const VPNStatus& status) override {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        reports.push_back(status);
    }
    void vpnDriverDidFailToConnect(VPNDriverProtocol&) override {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        ++failures;
    }
    std::vector<VPNStatus> reports;
    int failures = 0;
};

class TestCredentials final : public VPNCredentials {
  public:
    TestCredentials(std::shared_ptr<platform::keychain::Keychain> keychain, std::string username)
        : VPNCredentials(std::move(keychain), std::move(username)) {}
};

class IKEv2DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only alice has an item. A request for another username finds no persistent password
        // reference, which is how the tests produce an invalid configuration.
        keychain->items["alice"] = "s3cret";
        // The engine's timers run on the manual scheduler, so no timeout can elapse by itself
        // during a test.
        engine = IkeTunnelKit::VPNManager::make(profile, &scheduler);
        manager = IkeTunnelKit::IKEv2VPNManager::make(engine);
        driver = IKEv2Driver::make(manager, insights, "Talvion Orbis IKEv2", nullptr, &center);
        driver->setDelegate(&facade);
        platform::testing::drainMainQueue();  // the status told at registration (invalid)
        // The clear has to follow the drain. The other way round, the queued registration status
        // would land in the list that the test compares.
        facade.reports.clear();
    }
    VPNConfig::Ref request(std::string ip, std::string tag,
                           std::optional<SablegateConfig> sablegate = std::nullopt,
                           std::string username = "alice") {
        VPNConfig c;
        c.serverIp = std::move(ip);
        c.serverProtocol = Protocol::ikev2;
        c.credentials = std::make_shared<TestCredentials>(keychain, std::move(username));
        c.tag = std::move(tag);
        // A single ignore rule, so that a test can recognise the try's own rules when they come
        // out at the profile layer.
        c.onDemandConfig = {std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()},
                            true};
        c.sablegateConfig = sablegate;
        return VPNConfig::make(std::move(c));
    }
    // The library reports a state; the driver handles it on the main queue.
    void libraryReports(VPNState state, std::string ip = "192.0.2.1", std::string tag = "12") {
        // The address and tag travel with the state, and the driver's status is built from them.
        // The handling is queued, so without the drain below a test would still see the old
        // reports.
        manager->vpnManagerStateChange(VPNManagerState{ip, tag, state, std::nullopt, std::nullopt});
        platform::testing::drainMainQueue();
    }
    // The userIp has three forms in these tests: " " while an insights request is open, the
    // address once it is known, and std::nullopt when the answer had none.
    static VPNStatus connected(std::optional<std::string> userIp, std::string ip = "192.0.2.1",
                               std::string tag = "12") {
        return VPNStatus::connected(tag, ip, Protocol::ikev2, std::move(userIp));
    }

    platform::NotificationCenter center;
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<platform::keychain::testing::FakeKeychain> keychain =
        std::make_shared<platform::keychain::testing::FakeKeychain>();
    std::shared_ptr<IkeTunnelKit::testing::ScriptedVPNManager> profile =
        std::make_shared<IkeTunnelKit::testing::ScriptedVPNManager>(center);
    std::shared_ptr<IkeTunnelKit::VPNManager> engine;
    std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> manager;
    std::shared_ptr<PendingInsights> insights = std::make_shared<PendingInsights>();
    RecordingFacade facade;
    // Declared last and therefore destroyed first: the driver holds the address of the facade and
    // of the center, so both must outlive it.
    std::shared_ptr<IKEv2Driver> driver;
};

TEST_F(IKEv2DriverTest, TheRequestCarriesTheTryAndWardmodeOnlyWithThreatBlockingOn) {
    struct Case {
        const char* name;
        std::optional<SablegateConfig> sablegate;
        // The identifier expected in the request. It is empty unless the flag is on; the DNS list
        // in the first case plays no part in it.
        std::optional<std::string> remoteIdentifier;
    };
    const std::vector<Case> cases = {
        {"threat blocking on", SablegateConfig{true, std::vector<std::string>{"10.0.0.53"}}, "wardmode"},
        {"threat blocking off", SablegateConfig{false, std::nullopt}, std::nullopt},
        {"no threat-blocking settings", std::nullopt, std::nullopt},
    };
    // The request names the password by its keychain reference, not by its text, so the expected
    // value comes from the same keychain item.
    const auto reference = keychain->attributes("alice")->persistentReference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config =
            IKEv2Driver::connectionConfig("Talvion Orbis IKEv2", *request("192.0.2.1", "12", c.sablegate));
        ASSERT_TRUE(config);
        EXPECT_EQ(*config, IkeTunnelKit::IKEv2VPNConnectionConfig("Talvion Orbis IKEv2", c.remoteIdentifier,
                                                                  "192.0.2.1", "alice", reference, "12"));
    }
    // The connect hands the library the same request and the try's on-demand rules.
    profile->setStatus(platform::vpnprofile::VpnStatus::disconnected);
    // The flag is on here without any DNS servers, and the identifier is still expected: the flag
    // alone decides.
    driver->connect(request("192.0.2.1", "12", SablegateConfig{true, std::nullopt}));
    // A fatal check, because the lines below read the configuration of this very call.
    ASSERT_EQ(profile->calls().back().operation, "connect");
    EXPECT_EQ(profile->calls().back().config->remoteIdentifier, "wardmode");
    EXPECT_EQ(profile->calls().back().onDemandRules,
              (std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()}));
}

TEST_F(IKEv2DriverTest, ATryWithoutAPasswordReferenceIsReportedFailedAndReachesNoLibrary) {
    profile->setStatus(platform::vpnprofile::VpnStatus::disconnected);
    // The status set above may produce a report of its own. It is drained and cleared first, so
    // that the empty report list at the end speaks only for the failed connect.
    platform::testing::drainMainQueue();
    facade.reports.clear();
    const auto before = profile->calls().size();
    driver->connect(request("192.0.2.1", "12", std::nullopt, "nobody"));
    EXPECT_EQ(facade.failures, 0);  // not inside the connect call
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);
    // The profile layer saw no new call: the try was dropped before it got there.
    EXPECT_EQ(profile->calls().size(), before);
    EXPECT_TRUE(facade.reports.empty());

    std::exception_ptr failure;
    // There is no drain between this call and the check of the failure, so for a missing reference
    // the error handler runs inside createProfile. Answers that come from the library take the
    // main queue instead, as the next test shows.
    driver->createProfile(
        request("127.0.0.1", "", std::nullopt, "nobody"), [] { FAIL(); },
        [&](const std::exception_ptr& e) { failure = e; });
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const VPNErrorException& e) {
        EXPECT_EQ(e.error(), VPNError::invalidConfiguration);
    }
}

TEST_F(IKEv2DriverTest, ProfileAnswersArriveOnTheMainQueue) {
    bool created = false;
    driver->createProfile(
        request("127.0.0.1", ""), [&] { created = true; }, [](const std::exception_ptr&) { FAIL(); });
    EXPECT_FALSE(created);  // the scripted layer answered inside the call: the driver hops
    platform::testing::drainMainQueue();
    EXPECT_TRUE(created);
    ASSERT_EQ(profile->calls().back().operation, "createProfile");
    EXPECT_EQ(profile->calls().back().config->serverIp, "127.0.0.1");

    // From here the scripted layer refuses createProfile. The driver must pass the library's error
    // on with its code intact, wrapped in an IKEv2OperationFailure.
    profile->setFailure("createProfile", IkeTunnelKit::VPNOperationError{"NEVPNErrorDomain", 5, "read-only"});
    std::exception_ptr failure;
    driver->createProfile(
        request("127.0.0.1", ""), [] { FAIL(); }, [&](const std::exception_ptr& e) { failure = e; });
    platform::testing::drainMainQueue();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const IKEv2OperationFailure& e) {
        EXPECT_EQ(e.error().code, 5);
    }

    profile->profileExistsAnswer = true;
    // An optional keeps "no answer yet" apart from the answer false: the check before the drain
    // tests for a missing value, and the one after it for true.
    std::optional<bool> exists;
    driver->isVPNProfileSet([&](bool answer) {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        exists = answer;
    });
    EXPECT_FALSE(exists);
    platform::testing::drainMainQueue();
    EXPECT_EQ(exists, true);
}

TEST_F(IKEv2DriverTest, ConnectedIsReportedWithASpaceThenWithTheInsightsAddress) {
    libraryReports(VPNState::connecting);
    libraryReports(VPNState::connected);
    libraryReports(VPNState::connected);  // the same status: no report, no request
    // Three library states, one request: connecting asks for nothing, the first connected asks,
    // and the repeated one is dropped.
    ASSERT_EQ(insights->resolvers.size(), 1u);
    insights->answer(0, "203.0.113.7");
    platform::testing::drainMainQueue();
    // The insights answer does not change the connection, only the address in it, so connected is
    // told twice: first with " ", then with 203.0.113.7.
    EXPECT_EQ(facade.reports,
              (std::vector<VPNStatus>{VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2),
                                      connected(" "), connected("203.0.113.7")}));
    EXPECT_EQ(driver->status(), connected("203.0.113.7"));

    // Another tag is a new connected: a new report and a new request.
    libraryReports(VPNState::connected, "192.0.2.1", "13");
    EXPECT_EQ(facade.reports.back(), connected(" ", "192.0.2.1", "13"));
    EXPECT_EQ(insights->resolvers.size(), 2u);
}

TEST_F(IKEv2DriverTest, ABundleChangeWhileConnectedReportsASpaceAndAsksAgain) {
    libraryReports(VPNState::connected);
    insights->answer(0, "203.0.113.7");
    platform::testing::drainMainQueue();
    facade.reports.clear();
    // The profile layer and the driver share this center, and the test's own center keeps the post
    // away from other tests.
    center.post(NotificationName::serverBundlesDidChangeNotification);
    platform::testing::drainMainQueue();
    // Exactly one report before the answer: the known address is withdrawn to " " while the new
    // request is open.
    EXPECT_EQ(facade.reports, std::vector<VPNStatus>{connected(" ")});
    ASSERT_EQ(insights->resolvers.size(), 2u);
    insights->answer(1, std::nullopt);  // an answer without an address
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports.back(), connected(std::nullopt));
}

TEST_F(IKEv2DriverTest, ALateInsightsAnswerChangesNothingAndDisconnectedIsAlwaysReported) {
    libraryReports(VPNState::connected);
    libraryReports(VPNState::disconnected);
    // The request from the connected state is answered after the tunnel fell. Its address belongs
    // to a connection that no longer exists, so it must not bring connected back.
    insights->answer(0, "203.0.113.7");
    platform::testing::drainMainQueue();
    const auto down = VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2);
    EXPECT_EQ(facade.reports, (std::vector<VPNStatus>{connected(" "), down}));
    // The driver has also let go of the request itself and does not merely ignore its answer.
    EXPECT_FALSE(driver->currentIPInsightsTask());

    // Repeated disconnected statuses reach the driver again (a bundle change) and are each told.
    center.post(NotificationName::serverBundlesDidChangeNotification);
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports, (std::vector<VPNStatus>{connected(" "), down, down}));
    // An error is told as disconnected.
    libraryReports(VPNState::error);
    EXPECT_EQ(facade.reports.back(), down);
}

TEST_F(IKEv2DriverTest, TheLibrarysFailureNoticeReachesTheFacadeOnTheMainThread) {
    // The notice comes from a foreign thread, and the join ensures it was fully given. The count
    // is still 0 after that, so the driver only queued the delivery, and the drain makes it
    // happen.
    std::thread([&] { manager->vpnManagerDidFailToConnect(); }).join();
    EXPECT_EQ(facade.failures, 0);
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);
}

TEST_F(IKEv2DriverTest, ADriverGoneStopsObservingTheLibrary) {
    std::weak_ptr<IKEv2Driver> weak = driver;
    driver.reset();
    // The fixture held the last strong reference: neither the manager nor a registered callback
    // keeps the driver alive.
    EXPECT_TRUE(weak.expired());
    libraryReports(VPNState::connected);  // reaches nobody
    EXPECT_TRUE(facade.reports.empty());
}

TEST(IKEv2DriverQueueTest, TheLibraryGetsAQueueOfItsOwnNotTheApplications) {
    platform::NotificationCenter center;
    auto profile = std::make_shared<IkeTunnelKit::testing::ScriptedVPNManager>(center);
    auto manager = IkeTunnelKit::IKEv2VPNManager::make(IkeTunnelKit::VPNManager::make(profile));
    struct SilentLogger final : IkeTunnelKit::IkeTunnelKitLogger {
        void info(const std::string&) override {}
        void debug(const std::string&) override {}
        void error(const std::string&) override {}
    };
    auto logger = std::make_shared<SilentLogger>();
    auto driver = IKEv2Driver::make(manager, nullptr, std::nullopt, logger, &center);
    // Read only after make(), because creating the driver is what installs the queue and the
    // logger in the library's configuration.
    auto queue = IkeTunnelKit::IkeTunnelKitConfiguration::serialQueue();
    EXPECT_EQ(queue->label(), IKEv2Driver::kLibraryQueueLabel);
    EXPECT_NE(queue.get(), static_cast<platform::DispatchQueue*>(&appSerialQueue()));
    EXPECT_EQ(IkeTunnelKit::IkeTunnelKitConfiguration::logger(), logger);

    // A profile operation stuck in the library leaves the application's queue and group free.
    auto group = IkeTunnelKit::IkeTunnelKitConfiguration::dispatchGroup();
    // One enter without a leave makes the wait below block the library's queue until the leave
    // further down.
    group.enter();
    queue->async([group]() mutable { group.wait(); });
    bool appQueueRan = false;
    // If both sides shared one queue, this sync would line up behind the blocked wait and never
    // return.
    appSerialQueue().sync([&] { appQueueRan = true; });
    EXPECT_TRUE(appQueueRan);
    // A wait of 0 ms succeeds only when nothing is entered, so the library's pending enter is not
    // counted in the application's group.
    EXPECT_TRUE(appDispatchGroup().wait(std::chrono::milliseconds(0)));
    group.leave();
    // An empty sync returns only after the blocked task before it has finished, so no work is left
    // on the queue when the test ends.
    queue->sync([] {});
    // The configuration belongs to the whole process. Clearing the logger keeps this test's logger
    // out of the tests that follow.
    IkeTunnelKit::IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKit::IkeTunnelKitLogger>());
}

}  // namespace
}  // namespace orbis
