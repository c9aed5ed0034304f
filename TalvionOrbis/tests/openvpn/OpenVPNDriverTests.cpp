// The OpenVPN driver over the bridge library's manager: the connection descriptor, its own
// connecting, status mapping with IP insights, the bundle re-read and failure notices. The manager
// has no helper to reach (and no installer), so a connect fails the way an unreachable helper does.
#include <gtest/gtest.h>

#include <thread>

#include "Core/NotificationNames.h"
#include "VPN/OpenVPNDriver.h"
#include "VPN/VPNErrorException.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/TestSupport.h"

namespace orbis {

// Readable failures.
inline void PrintTo(const VPNStatus& status, std::ostream* os) { *os << status.description(); }

namespace {

using OvpnBridgeKit::OpenVPNManagerStatus;
using Protocol = BackendClientKit::ServerProtocol;
using Insight = std::shared_ptr<BackendClientKit::IPInsight>;
using Transport = OvpnBridgeKit::OpenVPNConnectionProtocol;

// Each request stays open until the test answers it, so a test can place the answer before or
// after a status change. The size of resolvers is therefore the number of requests the driver has
// made so far.
class PendingInsights final : public IPInsightsManagerProtocol {
  public:
    Promise<Insight> getIPInsights() override {
        auto [promise, resolver] = Promise<Insight>::pending();
        resolvers.push_back(resolver);
        return promise;
    }
    // The index is the order of the requests, counted from 0. at() throws for a request that was
    // not made, so a wrong index fails the test. Only the address is filled in.
    void answer(std::size_t index, std::optional<std::string> ip) {
        resolvers.at(index).fulfill(std::make_shared<BackendClientKit::IPInsight>(
            ip, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    std::vector<Resolver<Insight>> resolvers;
};

// Both callbacks expect the main thread. The tests read reports and failures from that same
// thread, which is why neither has a lock.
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

// Takes no password: it has to be found in the keychain under the user name. SetUp stores one for
// "alice" only, so "nobody" gives credentials without a password.
class TestCredentials final : public VPNCredentials {
  public:
    TestCredentials(std::shared_ptr<platform::keychain::Keychain> keychain, std::string username)
        : VPNCredentials(std::move(keychain), std::move(username)) {}
};

// Drops the text it gets. Only its identity counts: one test compares it with the logger the
// library holds.
class RecordingLibraryLogger final : public OvpnBridgeKit::OvpnBridgeKitLogger {
  public:
    void info(const std::string&) override {}
    void debug(const std::string&) override {}
    void error(const std::string&) override {}
};

class OpenVPNDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keychain->items["alice"] = "s3cret";
        OvpnBridgeKit::HelperClientEnvironment env;
        // The path lies in the test's own temporary directory and nothing listens there, so a
        // connect cannot reach a helper that happens to run on the machine.
        env.socketPath = (dir.path() / "no-helper.sock").string();
        env.requiredPeerUid = std::nullopt;
        manager = std::make_shared<OvpnBridgeKit::OpenVPNManager>("com.talvion.macos.orbis.helper",
                                                                  "com.talvion.macos.orbis", env);
        // The driver gets the fixture's own notification center, so a bundle change reaches it
        // only when a test posts one there.
        driver = OpenVPNDriver::make(manager, insights, libraryLogger, &center);
        driver->setDelegate(&facade);
        platform::testing::drainMainQueue();  // the status told at registration (invalid)
    }
    // The library keeps its logger in a global place, so it is cleared here; otherwise the next
    // test could find the logger of this one.
    void TearDown() override { OvpnBridgeKit::set(nullptr); }

    VPNConfig::Ref request(Protocol protocol, std::optional<std::string> tag,
                           std::optional<SablegateConfig> sablegate = std::nullopt, std::string username = "alice") {
        VPNConfig c;
        c.serverIp = "192.0.2.1";
        c.serverProtocol = protocol;
        c.credentials = std::make_shared<TestCredentials>(keychain, std::move(username));
        c.tag = std::move(tag);
        c.onDemandConfig = {std::nullopt, true};
        c.sablegateConfig = std::move(sablegate);
        return VPNConfig::make(std::move(c));
    }
    // The library reports a status (from another thread, as the helper connection does).
    void libraryReports(const OpenVPNManagerStatus& status) {
        // The join makes sure setStatus has returned, and so has queued its work, before the main
        // queue is drained. Without it the drain could run too early and the report would be
        // missed.
        std::thread([&] { manager->statusManager().setStatus(status); }).join();
        platform::testing::drainMainQueue();
    }
    // The driver splits this default tag at the bar: "12|openvpn_udp" becomes bundle tag "12" and
    // protocol udp, which is what mapped() expects.
    static OpenVPNManagerStatus connected(std::string tag = "12|openvpn_udp") {
        return OpenVPNManagerStatus::connected("192.0.2.1", std::move(tag));
    }
    static VPNStatus mapped(std::optional<std::string> userIp) {
        return VPNStatus::connected("12", "192.0.2.1", Protocol::udp, std::move(userIp));
    }

    platform::testing::TemporaryDirectory dir{"ovpn-driver"};
    platform::NotificationCenter center;
    std::shared_ptr<platform::keychain::testing::FakeKeychain> keychain =
        std::make_shared<platform::keychain::testing::FakeKeychain>();
    std::shared_ptr<OvpnBridgeKit::OpenVPNManager> manager;
    std::shared_ptr<PendingInsights> insights = std::make_shared<PendingInsights>();
    std::shared_ptr<RecordingLibraryLogger> libraryLogger = std::make_shared<RecordingLibraryLogger>();
    RecordingFacade facade;
    // Declared last and so released first, while facade and center, which it got as plain
    // addresses, still exist.
    std::shared_ptr<OpenVPNDriver> driver;
};

TEST_F(OpenVPNDriverTest, TheDescriptorCarriesTagTextTransportAndDnsOnlyWithThreatBlockingOn) {
    using Dns = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        Protocol protocol;
        std::optional<std::string> tag;
        std::optional<SablegateConfig> sablegate;
        std::string tagText;
        Transport transport;
        // No value and an empty list differ: no value stands for threat blocking off or not
        // configured, an empty list for blocking that is on with no stored servers.
        Dns dns;
    };
    const std::vector<Case> cases = {
        {"no tag", Protocol::udp, std::nullopt, std::nullopt, " |openvpn_udp", Transport::udp, std::nullopt},
        {"tcp", Protocol::tcp, "12", std::nullopt, "12|openvpn_tcp", Transport::tcp, std::nullopt},
        {"threat blocking on, empty stored list", Protocol::udp, "12", SablegateConfig{true, std::nullopt},
         "12|openvpn_udp", Transport::udp, std::vector<std::string>{}},
        {"threat blocking on, stored list", Protocol::tcp, "7",
         SablegateConfig{true, std::vector<std::string>{"10.0.0.53", "10.0.0.54"}}, "7|openvpn_tcp", Transport::tcp,
         std::vector<std::string>{"10.0.0.53", "10.0.0.54"}},
        {"threat blocking off", Protocol::udp, "12", SablegateConfig{false, std::vector<std::string>{"10.0.0.53"}},
         "12|openvpn_udp", Transport::udp, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = OpenVPNDriver::makeConnectionConfig(*request(c.protocol, c.tag, c.sablegate));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, std::nullopt);
        EXPECT_EQ(d->serverIp, "192.0.2.1");
        EXPECT_EQ(d->connectionProtocol, c.transport);
        EXPECT_EQ(d->dnsServers, c.dns);
        EXPECT_EQ(d->username, "alice");
        EXPECT_EQ(d->password, "s3cret");
        EXPECT_EQ(d->tag, c.tagText);
        // The status read back from the library carries the bundle tag and the technology.
        auto [tag, technology] = VPNStatus::splitTag(d->tag);
        // A missing tag does not come back as missing. It is written as a space, so "
        // |openvpn_udp" splits into " " and udp.
        EXPECT_EQ(tag, c.tag.value_or(" "));
        EXPECT_EQ(technology, c.protocol);
    }
    // Two ways to get no descriptor: IKEv2 has no OpenVPN transport, and for "nobody" there is no
    // password to put in.
    EXPECT_FALSE(OpenVPNDriver::makeConnectionConfig(*request(Protocol::ikev2, "12")));
    EXPECT_FALSE(OpenVPNDriver::makeConnectionConfig(*request(Protocol::udp, "12", std::nullopt, "nobody")));
}

TEST_F(OpenVPNDriverTest, AConnectReportsConnectingThenTheLibrarysFailureOnTheMainQueue) {
    // Drops the invalid status reported at registration, so the list can be compared whole after
    // the connect.
    facade.reports.clear();
    driver->connect(request(Protocol::tcp, "12"));
    // Its own connecting, inside the call, before the library was asked.
    ASSERT_EQ(facade.reports, (std::vector<VPNStatus>{VPNStatus::connecting("12", "192.0.2.1", Protocol::tcp)}));
    EXPECT_EQ(driver->status(), facade.reports.back());
    // No helper answers and none can be installed: the library fails the try.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return facade.failures == 1; }, std::chrono::seconds(20)));
    // The failure notice and the disconnected status are awaited separately, so the test does not
    // depend on which of them comes first.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return facade.reports.back().kind() == VPNStatus::Case::disconnected; }, std::chrono::seconds(20)));
    EXPECT_EQ(facade.reports.back(), VPNStatus::disconnected("12", "192.0.2.1", Protocol::tcp));
}

TEST_F(OpenVPNDriverTest, ATryWithoutAPasswordIsReportedFailedWithoutStatusOrLibrary) {
    facade.reports.clear();
    driver->connect(request(Protocol::udp, "12", std::nullopt, "nobody"));
    EXPECT_EQ(facade.failures, 0);  // not inside the connect call
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);
    EXPECT_TRUE(facade.reports.empty());
    // The library's manager still has no configuration, which shows that the driver gave up before
    // handing it anything.
    EXPECT_EQ(manager->vpnManager()->currentVPNConfig(), std::nullopt);

    std::exception_ptr failure;
    // createProfile calls back before it returns, so the result is checked without draining the
    // queue. The same holds for the successful call and for isVPNProfileSet below.
    driver->createProfile(
        request(Protocol::udp, std::nullopt, std::nullopt, "nobody"), [] { FAIL(); },
        [&](const std::exception_ptr& e) { failure = e; });
    ASSERT_TRUE(failure);
    // An exception_ptr can only be looked into by rethrowing it. Another type than
    // VPNErrorException is not caught here and fails the test.
    try {
        std::rethrow_exception(failure);
    } catch (const VPNErrorException& e) {
        EXPECT_EQ(e.error(), VPNError::invalidConfiguration);
    }
    bool created = false;
    // A profile needs no tag: with a readable password the same request is accepted.
    driver->createProfile(request(Protocol::udp, std::nullopt), [&] { created = true; },
                          [](const std::exception_ptr&) { FAIL(); });
    EXPECT_TRUE(created);
    std::optional<bool> set;
    driver->isVPNProfileSet([&](bool answer) { set = answer; });
    EXPECT_EQ(set, true);
}

TEST_F(OpenVPNDriverTest, ConnectedIsReportedOnceWithASpaceThenWithTheInsightsAddress) {
    EXPECT_EQ(facade.reports, (std::vector<VPNStatus>{VPNStatus::invalid()}));  // answered at registration
    facade.reports.clear();
    // Each connected status that is published starts one insights request: this one is request 0,
    // the one after the reasserting is request 1. Reasserting itself is published as connecting
    // and asks for nothing.
    libraryReports(connected());
    libraryReports(OpenVPNManagerStatus::reasserting("192.0.2.1", "12|openvpn_udp"));
    libraryReports(connected());
    // The status manager drops an equal status; the driver must drop an equal one it re-reads.
    center.post(NotificationName::serverBundlesDidChangeNotification);
    platform::testing::drainMainQueue();
    // Still two: the re-read after the notification gave the same connected status with a space,
    // so it was neither published nor followed by a third request. Request 0 is left unanswered.
    ASSERT_EQ(insights->resolvers.size(), 2u);
    insights->answer(1, "203.0.113.7");
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports,
              (std::vector<VPNStatus>{mapped(" "), VPNStatus::connecting("12", "192.0.2.1", Protocol::udp), mapped(" "),
                                      mapped("203.0.113.7")}));

    // A bundle change while connected: " " again and a new request.
    center.post(NotificationName::serverBundlesDidChangeNotification);
    platform::testing::drainMainQueue();
    ASSERT_EQ(insights->resolvers.size(), 3u);
    EXPECT_EQ(facade.reports.back(), mapped(" "));

    // Disconnected while that request is pending: its late answer changes nothing.
    libraryReports(OpenVPNManagerStatus::disconnected("192.0.2.1", "12|openvpn_udp"));
    insights->answer(2, "203.0.113.8");
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports.back(), VPNStatus::disconnected("12", "192.0.2.1", Protocol::udp));
    EXPECT_EQ(driver->status(), facade.reports.back());

    // An error is published as disconnected, keeping address and tag.
    libraryReports(OpenVPNManagerStatus::failed("192.0.2.9", " |openvpn_tcp", OvpnBridgeKit::ErrorObject{"d", 1, "x"}));
    EXPECT_EQ(facade.reports.back(), VPNStatus::disconnected(" ", "192.0.2.9", Protocol::tcp));
}

TEST_F(OpenVPNDriverTest, FailureNoticesFromOtherThreadsReachTheFacadeAndAReleasedDriverIsNotTold) {
    std::thread([&] { manager->delegate()->didFailToConnectToVPN(); }).join();
    // The notice is only queued at this point; it reaches the facade when the main queue is
    // drained.
    EXPECT_EQ(facade.failures, 0);
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);

    // The library no longer reaches a released driver, nor does a queued status.
    manager->statusManager().setStatus(connected());
    driver.reset();
    EXPECT_EQ(manager->delegate(), nullptr);
    manager->statusManager().setStatus(OpenVPNManagerStatus::disconnected("192.0.2.1", "12|openvpn_udp"));
    facade.reports.clear();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(facade.reports.empty());
    EXPECT_TRUE(insights->resolvers.empty());
}

TEST_F(OpenVPNDriverTest, TheLibraryGetsTheLogger) {
    // SetUp gave the logger to the driver only, so finding it in the library shows that the driver
    // passed it on.
    EXPECT_EQ(OvpnBridgeKit::logger(), libraryLogger);
}

}  // namespace
}  // namespace orbis
