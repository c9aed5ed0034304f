// IKEv2 tunnels end to end: the driver on the library's shared manager, over the profile layer and
// charon, against a strongSwan responder in a network namespace, with the gateway's 4443 check
// endpoint and the fake backend for IP insights. The test process plays the application: its
// threads run in the client namespace, whose network stack the initiator charon uses too.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "../session/SessionFixture.h"
#include "diagnostics/Diagnostics.h"
#include "Core/NotificationNames.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/IPInsightsManager.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "keychain/testing/FakeKeychain.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnManager.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using orbis::testsupport::CertificateEndpoint;
using orbis::testsupport::IkeTestbed;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;
namespace vp = platform::vpnprofile;

const std::string kInsights = "/prod-api/v1/users/current/insights";

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up
// only where the text is used.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts overlapping matches too, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa". The charon logs grow over the whole suite, so the tests compare a count
// taken before a step with one taken after it.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Moves the calling thread (the main thread: the application's) into the namespace at `path`.
void enterNetworkNamespace(const std::string& path) {
    // setns moves only the calling thread, and threads started later inherit its namespace. The
    // call must therefore come before anything that starts threads which should use the client's
    // network.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
    ::close(fd);
}

// Keeps info and error lines with their level in front and drops debug lines. The lock lets a test
// count lines while another thread is still adding some.
class RecordingLogger final : public IkeTunnelKit::IkeTunnelKitLogger {
  public:
    void info(const std::string& text) override { add("info " + text); }
    void debug(const std::string&) override {}
    void error(const std::string& text) override { add("error " + text); }
    // Matches whole lines, level included: "error ..." never counts the same text logged as info.
    std::size_t count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// There is no lock here: the driver calls its delegate on the main queue, and the tests read these
// members on the main thread.
class RecordingFacade final : public VPNDriverDelegate {
  public:
    void vpnDriverStatusDidChange(VPNDriverProtocol&, const VPNStatus& status) override {
        reports.push_back(status);
    }
    void vpnDriverDidFailToConnect(VPNDriverProtocol&) override { ++failures; }
    std::vector<VPNStatus> reports;
    int failures = 0;
};

class TestCredentials final : public VPNCredentials {
  public:
    TestCredentials(std::shared_ptr<platform::keychain::Keychain> keychain, std::string username)
        : VPNCredentials(std::move(keychain), std::move(username)) {}
};

class IKEv2EndToEnd : public SessionTest {
  protected:
    static void SetUpTestSuite() {
        // Leaves all the suite's pointers null. SetUp then skips each test, and TearDownTestSuite
        // copes because deleting null does nothing and the other steps are guarded.
        if (orbis::testsupport::netnsUnavailableReason()) return;
        // The way back for TearDownTestSuite, so it has to be opened before this thread changes
        // namespace. The thread-self path names the calling thread's namespace.
        hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        IkeTestbed::Options options;
        options.subnetIndex = 44;
        options.secondServer = true;
        // The responder also answers to the identifier that the driver sends with threat blocking
        // on; ThreatBlockingNamesTheGatewayWardmode depends on it.
        options.alternativeIdentity = IKEv2Driver::kThreatBlockingRemoteIdentifier;
        // Built while the thread is still in the host namespace. The bed creates the pair of
        // namespaces, and the name of the client's side is needed for the switch below.
        bed = new IkeTestbed(options);
        // From here on every thread the process starts shares the client's network stack.
        enterNetworkNamespace("/var/run/netns/" + bed->pair().right().name());

        pkiDir = new fakebackend::TemporaryDirectory("ike-e2e-4443");
        pki = new fakebackend::TestPki(pkiDir->path());
        // A second CA that the validator below is never told about. A check endpoint with a
        // certificate from it has to be refused.
        foreignPkiDir = new fakebackend::TemporaryDirectory("ike-e2e-foreign");
        foreignPki = new fakebackend::TestPki(foreignPkiDir->path());
        dataDir = new fakebackend::TemporaryDirectory("ike-e2e-data");
        IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make(
            {IkeTunnelKit::ServerValidator::derFromPem(readFile(pki->caCertificateFile())).value(),
             nullptr}));

        // The keychain: alice's real password, and under another item a wrong one.
        keychain = new std::shared_ptr<platform::keychain::testing::FakeKeychain>(
            std::make_shared<platform::keychain::testing::FakeKeychain>(
                "com.talvion.macos.orbis.credentials"));
        // Both keychains hold the same account, so only the persistent reference tells the right
        // password from the wrong one. The service names differ to keep those references apart.
        wrongKeychain = new std::shared_ptr<platform::keychain::testing::FakeKeychain>(
            std::make_shared<platform::keychain::testing::FakeKeychain>("wrong.credentials"));
        (*keychain)->items["alice"] = bed->options().password;
        (*wrongKeychain)->items["alice"] = "not-the-password";

        vp::VpnManager::Environment env;
        env.charon = std::make_shared<vp::ViciCharonLink>(bed->initiatorSocket().string());
        env.profileFile = dataDir->path() / "VPNProfile" / "profile.json";
        // Trust for the gateway's IKE certificate. It is separate from the CA given to the
        // ServerValidator, which covers only the check endpoint.
        env.trustRootPem = bed->trustRootPem();
        env.udpEncapsulation = true;
        // The profile layer knows a reference and asks here for the password when it needs it. The
        // keychains are searched in order and the first match wins; an unknown reference gives no
        // password.
        env.password = [](const std::vector<std::uint8_t>& reference) -> std::optional<std::string> {
            for (auto* k : {keychain, wrongKeychain}) {
                auto attributes = (*k)->attributes("alice");
                if (attributes && attributes->persistentReference == reference) return (*k)->string("alice");
            }
            return std::nullopt;
        };
        profile = new std::shared_ptr<vp::VpnManager>(std::make_shared<vp::VpnManager>(std::move(env)));
        // The connect flow's timeout elapses only when a test advances this scheduler. A slow
        // machine cannot run into it, and a failure without an advance must have another cause.
        engineScheduler = new platform::testing::ManualScheduler();
        // Has to come before the first shared() in SetUp, so that the shared manager is the one
        // standing on this profile layer and scheduler.
        IkeTunnelKit::IKEv2VPNManager::prepareShared(
            std::make_shared<IkeTunnelKit::SystemVPNManager>(
                IkeTunnelKit::SystemVPNManager::Environment{*profile}),
            engineScheduler);
    }

    static void TearDownTestSuite() {
        // The tunnel is stopped and the pending work drained while the charons still run, since
        // stopping needs the initiator to answer.
        if (profile) {
            (*profile)->connection().stopVPNTunnel();
            (*profile)->drain();
        }
        delete bed;  // the charons stop before the profile layer's link goes
        bed = nullptr;
        // Still -1 when the suite was skipped. Otherwise the main thread returns to the host's
        // network for whatever runs next in this process.
        if (hostNamespace >= 0) {
            ::setns(hostNamespace, CLONE_NEWNET);
            ::close(hostNamespace);
        }
        // The shared manager keeps its profile layer for the process; the rest goes.
        delete dataDir;
        delete foreignPki;
        delete foreignPkiDir;
        delete pki;
        delete pkiDir;
    }

    void SetUp() override {
        // Must stay first: without namespaces the bed is null, and everything below uses it.
        ORBIS_SKIP_WITHOUT_NETNS();
        SessionTest::SetUp();
        const auto manager = IkeTunnelKit::IKEv2VPNManager::shared();
        // The profile install of the onboarding ("127.0.0.1": no server check) gives the first
        // state, after which connects run.
        if (!manager->vpnManager()->state()) {
            bool installed = false;
            manager->createProfile(
                {"Talvion Orbis IKEv2", std::nullopt, "127.0.0.1", "alice", reference(), std::nullopt},
                [&] { installed = true; }, nullptr);
            // Both conditions are needed, as the completion and the first state arrive separately.
            // No error handler is passed, so a failed install shows as this wait running out.
            ASSERT_TRUE(waitUntil([&] { return installed && manager->vpnManager()->state(); }, 30s));
        }
        // New endpoints for each test start their connection counts at zero, so a test can expect
        // exactly one check per try.
        endpointA = endpoint(bed->serverAddress(), *pki);
        endpointB = endpoint(bed->secondServerAddress(), *pki);
        // No center is passed, so the driver listens on the default one, which is where the bundle
        // notifications are posted. Its insights go through the fixture's API to the fake backend.
        driver = IKEv2Driver::make(
            manager, std::make_shared<IPInsightsManager>(APIFactory::makeIPInsightsManager(*api)),
            "Talvion Orbis IKEv2", logger);
        driver->setDelegate(&facade);
        // Whatever status the driver tells on registration depends on the test before, so it is
        // drained and dropped.
        platform::testing::drainMainQueue();
        facade.reports.clear();
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp, and then there is no driver.
        if (driver) {
            driver->disconnect(true);
            // Waits for the connection itself and not for a report: the next test starts from the
            // same shared profile layer and needs the tunnel to be down.
            EXPECT_TRUE(waitUntil(
                [&] { return (*profile)->connection().status() == vp::VpnStatus::disconnected; }, 40s));
            (*profile)->drain();
            platform::testing::drainMainQueue();
            // The driver goes before the base fixture takes down the API and backend that its
            // insights requests use.
            driver.reset();
        }
        SessionTest::TearDown();
    }

    static std::vector<std::uint8_t> reference(bool wrongPassword = false) {
        return (*(wrongPassword ? wrongKeychain : keychain))->attributes("alice")->persistentReference;
    }

    // Issues a certificate for exactly this address and serves it in the gateway's namespace. The
    // issuer decides the outcome of the check: pki is the CA the validator knows, foreignPki is
    // not.
    std::unique_ptr<CertificateEndpoint> endpoint(const std::string& address, fakebackend::TestPki& issuer) {
        auto leaf = issuer.issueServerCertificate("gw-" + address, {address});
        return std::make_unique<CertificateEndpoint>(CertificateEndpoint::Options{
            address, leaf.certificateFile, leaf.privateKeyFile, false, bed->pair().left().name(), {}});
    }

    // The username is alice in both cases; wrongPassword only switches the keychain, and with it
    // the reference. With threatBlocking false the settings are still present but switched off.
    VPNConfig::Ref request(const std::string& ip, const std::string& tag, bool threatBlocking = false,
                           bool wrongPassword = false) const {
        VPNConfig c;
        c.serverIp = ip;
        c.serverProtocol = Protocol::ikev2;
        c.credentials =
            std::make_shared<TestCredentials>(wrongPassword ? *wrongKeychain : *keychain, "alice");
        c.tag = tag;
        c.onDemandConfig = {std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()},
                            true};
        c.sablegateConfig = SablegateConfig{threatBlocking, std::nullopt};
        return VPNConfig::make(std::move(c));
    }

    static VPNStatus connecting(const std::string& ip, const std::string& tag) {
        return VPNStatus::connecting(tag, ip, Protocol::ikev2);
    }
    static VPNStatus connected(const std::string& ip, const std::string& tag,
                               std::optional<std::string> userIp) {
        return VPNStatus::connected(tag, ip, Protocol::ikev2, std::move(userIp));
    }
    // Looks only at the latest report, so a status that is quickly replaced can be missed. Wait
    // for one the driver stays in, and check the passing ones in facade.reports afterwards.
    bool waitForReport(const VPNStatus& status, std::chrono::milliseconds limit = 40s) {
        return waitUntil([&] { return !facade.reports.empty() && facade.reports.back() == status; }, limit);
    }
    // Reads the file that the profile layer wrote, so the tests see the values that were really
    // saved and not the ones requested.
    vp::ProfileRecord savedProfile() const {
        return vp::profileFromJson(
            nlohmann::json::parse(readFile(dataDir->path() / "VPNProfile" / "profile.json")));
    }

    // Plain pointers, so that nothing is built when the suite is skipped and TearDownTestSuite can
    // choose the order of destruction.
    static int hostNamespace;
    static IkeTestbed* bed;
    static fakebackend::TemporaryDirectory* pkiDir;
    static fakebackend::TestPki* pki;
    static fakebackend::TemporaryDirectory* foreignPkiDir;
    static fakebackend::TestPki* foreignPki;
    static fakebackend::TemporaryDirectory* dataDir;
    // The keychains and the scheduler are not deleted with the rest: the profile layer that stays
    // for the process reads the keychains in its password callback, and the engine keeps the
    // scheduler's address.
    static std::shared_ptr<platform::keychain::testing::FakeKeychain>* keychain;
    static std::shared_ptr<platform::keychain::testing::FakeKeychain>* wrongKeychain;
    static std::shared_ptr<vp::VpnManager>* profile;
    static platform::testing::ManualScheduler* engineScheduler;

    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<CertificateEndpoint> endpointA;
    std::unique_ptr<CertificateEndpoint> endpointB;
    RecordingFacade facade;
    std::shared_ptr<IKEv2Driver> driver;
};

int IKEv2EndToEnd::hostNamespace = -1;
IkeTestbed* IKEv2EndToEnd::bed = nullptr;
fakebackend::TemporaryDirectory* IKEv2EndToEnd::pkiDir = nullptr;
fakebackend::TestPki* IKEv2EndToEnd::pki = nullptr;
fakebackend::TemporaryDirectory* IKEv2EndToEnd::foreignPkiDir = nullptr;
fakebackend::TestPki* IKEv2EndToEnd::foreignPki = nullptr;
fakebackend::TemporaryDirectory* IKEv2EndToEnd::dataDir = nullptr;
std::shared_ptr<platform::keychain::testing::FakeKeychain>* IKEv2EndToEnd::keychain = nullptr;
std::shared_ptr<platform::keychain::testing::FakeKeychain>* IKEv2EndToEnd::wrongKeychain = nullptr;
std::shared_ptr<vp::VpnManager>* IKEv2EndToEnd::profile = nullptr;
platform::testing::ManualScheduler* IKEv2EndToEnd::engineScheduler = nullptr;

TEST_F(IKEv2EndToEnd, ConnectsWithInsightsPingsAndDisconnects) {
    const auto a = bed->serverAddress();
    // The answers are used up in order, one for each time the driver asks: on connected, then on
    // each of the two bundle changes. The last one is held until the test releases it.
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.7"})"));
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.8"})"));
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.9"})").held());
    driver->connect(request(a, "12"));
    ASSERT_TRUE(waitForReport(connected(a, "12", "203.0.113.7"))) << bed->initiatorLog();
    EXPECT_EQ(facade.reports, (std::vector<VPNStatus>{connecting(a, "12"), connected(a, "12", " "),
                                                      connected(a, "12", "203.0.113.7")}));
    EXPECT_TRUE(bed->ping());
    // One visit to the check endpoint for the one connect; the insights requests and status
    // changes add none.
    EXPECT_EQ(endpointA->connections(), 1);
    // Without threat blocking the gateway is named by its address.
    EXPECT_EQ(savedProfile().protocolConfiguration->remoteIdentifier, a);
    EXPECT_EQ(savedProfile().protocolConfiguration->localIdentifier, "12");

    // A bundle change while connected: " " again, and a new question.
    platform::NotificationCenter::defaultCenter().post(NotificationName::serverBundlesDidChangeNotification);
    ASSERT_TRUE(waitForReport(connected(a, "12", "203.0.113.8")));
    // Reports 0 to 2 came from the connect, so index 3 is the " " of the bundle change and index 4
    // the new address.
    EXPECT_EQ(facade.reports.at(3), connected(a, "12", " "));

    // The third question is answered only after the tunnel fell: nothing changes then.
    platform::NotificationCenter::defaultCenter().post(NotificationName::serverBundlesDidChangeNotification);
    // The request has to have reached the backend before the disconnect, otherwise there would be
    // no late answer to test.
    ASSERT_TRUE(waitUntil([&] { return backend.heldCount() == 1; }));
    driver->disconnect(true);
    const auto down = VPNStatus::disconnected("12", a, Protocol::ikev2);
    ASSERT_TRUE(waitForReport(down));
    // The last report is disconnected, so the one before it must be disconnecting.
    EXPECT_EQ(facade.reports.at(facade.reports.size() - 2),
              VPNStatus::disconnecting("12", a, Protocol::ikev2));
    // Taken before the held answer goes out. An unchanged count afterwards means the late address
    // was not reported.
    const auto told = facade.reports.size();
    backend.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return backend.heldCount() == 0; }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports.size(), told);
    EXPECT_EQ(driver->status(), down);
    EXPECT_FALSE(bed->ping());
    // One question for the connect and two for the bundle changes; the disconnect asked nothing.
    EXPECT_EQ(backend.requests("GET", kInsights).size(), 3u);

    // The member's disconnect with no tunnel up: charon has nothing to stop and the connection's
    // status does not change, yet the status ends at disconnected.
    facade.reports.clear();
    driver->disconnect(true);
    // driver->status() is already disconnected before this call, so it could not show that
    // anything happened. Two new reports can.
    ASSERT_TRUE(waitUntil([&] { return facade.reports.size() >= 2; }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.reports,
              (std::vector<VPNStatus>{VPNStatus::disconnecting("12", a, Protocol::ikev2), down}));
    EXPECT_EQ(driver->status(), down);
}

TEST_F(IKEv2EndToEnd, ASecondServerWhileConnectedReconnectsReportingOnlyConnecting) {
    const auto a = bed->serverAddress(), b = bed->secondServerAddress();
    // No insights answer is queued in this test, so the connected status rests at " " and that is
    // the report to wait for.
    driver->connect(request(a, "12"));
    ASSERT_TRUE(waitForReport(connected(a, "12", " "))) << bed->initiatorLog();
    facade.reports.clear();
    driver->connect(request(b, "13"));
    ASSERT_TRUE(waitForReport(connected(b, "13", " "))) << bed->initiatorLog();
    // The list is exact: the first tunnel goes down on the way, but neither disconnecting nor
    // disconnected is told for it.
    EXPECT_EQ(facade.reports, (std::vector<VPNStatus>{connecting(b, "13"), connected(b, "13", " ")}));
    EXPECT_EQ(logger->count("info [VPN][IkeTunnelKit] VPN is currently connected. Will try to reconnect"),
              1u);
    EXPECT_EQ(facade.failures, 0);
    // The second server gets its own certificate check even though a tunnel was already up.
    EXPECT_EQ(endpointB->connections(), 1);
    EXPECT_TRUE(bed->ping());
}

// The gateway refuses the authentication: the try ends as soon as its refusal arrives (not after
// the connect flow's timeout), with the gateway's reason in an error line of the log.
TEST_F(IKEv2EndToEnd, AWrongEapPasswordFailsOnceAtTheGatewaysRefusalWithItsReasonLogged) {
    std::mutex mutex;
    std::vector<std::string> errors;
    // The sink is set for the whole process and can be called from other threads, hence the lock
    // around the list.
    platform::diagnostics::setSink([&](platform::diagnostics::Severity severity, const std::string& text) {
        std::lock_guard lock(mutex);
        if (severity == platform::diagnostics::Severity::error) errors.push_back(text);
    });
    // Takes the sink away on every way out, including a failed ASSERT. It is declared after the
    // mutex and the list, so it is destroyed before them and the sink never refers to dead
    // variables.
    struct SinkReset {
        ~SinkReset() { platform::diagnostics::setSink({}); }
    } sinkReset;
    const auto a = bed->serverAddress();
    const std::string refusal = "EAP-MS-CHAPv2 failed with error";
    // Earlier tests write to the same initiator log, so only an increase proves that this try was
    // refused.
    const auto refusalsBefore = occurrences(bed->initiatorLog(), refusal);
    driver->connect(request(a, "12", false, true));
    ASSERT_TRUE(waitUntil([&] { return occurrences(bed->initiatorLog(), refusal) > refusalsBefore; }, 40s))
        << bed->initiatorLog();
    // The scheduler is not advanced in this test, so the flow's timeout cannot have ended the try.
    // The failure has to come from the refusal, and within 2 s of it.
    ASSERT_TRUE(waitUntil([&] { return facade.failures > 0; }, 2s)) << "the try outlived the gateway's refusal by 2 s";
    ASSERT_TRUE(waitForReport(VPNStatus::disconnected("12", a, Protocol::ikev2)));
    // Lets a second notice arrive, if there is one, before the count is compared with exactly 1.
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);
    EXPECT_EQ(logger->count("error [VPN][IkeTunnelKit] VPN did fail to connect"), 1u);
    EXPECT_NE(bed->responderLog().find("EAP"), std::string::npos);
    // Declared after sinkReset, so the mutex is released before the sink is removed at the end of
    // the test.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.find("the gateway refused (ERROR_AUTHENTICATION_FAILURE)") != std::string::npos;
    })) << ::testing::PrintToString(errors);
}

TEST_F(IKEv2EndToEnd, ACheckEndpointOfAnotherCaFailsTheTryBeforeAnyIkePacket) {
    const auto a = bed->serverAddress();
    // The old endpoint has to be gone before the new one can listen on the same address.
    endpointA.reset();
    endpointA = endpoint(a, *foreignPki);
    const auto initiationsBefore = occurrences(bed->initiatorLog(), "initiating IKE_SA");
    driver->connect(request(a, "12"));
    ASSERT_TRUE(waitUntil([&] { return facade.failures > 0; }, 40s));
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 1);
    // The check did reach the endpoint, so the try failed on its certificate and not on a missing
    // connection.
    EXPECT_EQ(endpointA->connections(), 1);
    // The initiator logs this line when it starts a negotiation. An unchanged count means the
    // failed check stopped the try before charon was asked for anything.
    EXPECT_EQ(occurrences(bed->initiatorLog(), "initiating IKE_SA"), initiationsBefore);
    EXPECT_EQ((*profile)->connection().status(), vp::VpnStatus::disconnected);
}

TEST_F(IKEv2EndToEnd, AResponderThatNeverAnswersFailsAfterTheFlowsTenSeconds) {
    const auto a = bed->serverAddress();
    // Only the IKE responder is paused. The check endpoint still answers, so the try gets past the
    // certificate check and hangs in the negotiation.
    bed->pauseResponder();
    const auto initiationsBefore = occurrences(bed->initiatorLog(), "initiating IKE_SA");
    driver->connect(request(a, "12"));
    const bool sent = waitUntil(
        [&] { return occurrences(bed->initiatorLog(), "initiating IKE_SA") > initiationsBefore; }, 30s);
    // A failed ASSERT leaves the test at once, and a responder left paused would then break the
    // tests after it.
    if (!sent) bed->resumeResponder();
    ASSERT_TRUE(sent) << bed->initiatorLog();
    EXPECT_EQ(facade.reports, std::vector<VPNStatus>{connecting(a, "12")});
    // Pins the limit to the millisecond: at 9999 ms nothing has failed, and 1 ms more makes 10000
    // ms and ends the try. The time is simulated, so the test does not wait ten seconds.
    engineScheduler->advance(9999ms);
    platform::testing::drainMainQueue();
    EXPECT_EQ(facade.failures, 0);
    engineScheduler->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return facade.failures > 0; }));
    platform::testing::drainMainQueue();
    bed->resumeResponder();
    EXPECT_EQ(facade.failures, 1);
    EXPECT_EQ(logger->count("error [VPN][IkeTunnelKit] VPN did fail to connect"), 1u);
    // Up to this point the timeout shows only as the failure notice; no disconnected status has
    // been added to the reports.
    EXPECT_EQ(facade.reports, std::vector<VPNStatus>{connecting(a, "12")});
}

TEST_F(IKEv2EndToEnd, ThreatBlockingNamesTheGatewayWardmode) {
    const auto a = bed->serverAddress();
    driver->connect(request(a, "12", true));
    ASSERT_TRUE(waitForReport(connected(a, "12", " "))) << bed->initiatorLog() << bed->responderLog();
    // The identifier is followed along its whole way: into the saved profile, then into the
    // connection loaded in the initiator, then into the responder's log.
    EXPECT_EQ(savedProfile().protocolConfiguration->remoteIdentifier, "wardmode");
    const auto conns = bed->swanctlInitiator({"--list-conns"});
    EXPECT_NE(conns.output.find("id: wardmode"), std::string::npos) << conns.output;
    EXPECT_NE(bed->responderLog().find("'wardmode'"), std::string::npos);
    EXPECT_TRUE(bed->ping());
}

}  // namespace
}  // namespace orbis::testing
