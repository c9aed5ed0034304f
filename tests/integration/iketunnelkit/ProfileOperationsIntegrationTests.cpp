/*
 * Runs the VPN operations of SystemVPNManager against a charon and a gateway living in network
 * namespaces, and checks their callbacks, the saved profile JSON and what charon was asked to
 * load. A call goes from SystemVPNManager through VpnManager to FaultyCharon, which fails it,
 * holds it or passes it to the vici link. The testbed, the PKI and the server validator are shared
 * by the suite, while the endpoint, the profile and the operations are built anew for each test.
 * Gateway checks and operation callbacks land in one log, so tests can assert their order, but
 * must first wait for the expected number of entries.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include <nlohmann/json.hpp>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "vpnprofile/ViciCharonLink.h"

namespace {

using namespace IkeTunnelKit;
using namespace orbis::testsupport;
using namespace platform::vpnprofile;
using platform::testing::waitUntil;
using namespace std::chrono_literals;

using ProfileRule = platform::vpnprofile::OnDemandRule;
// The one reference for which the fixture's password lookup has an answer; config() puts it into
// the profiles it builds.
const std::vector<std::uint8_t> kReference{7, 7, 7};

// A file that cannot be opened reads as an empty string, which saved() then turns into a JSON
// parse exception instead of an empty record.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// charon as the profile layer sees it, with faults the test switches on: the Nth load-conn refused,
// the next load-conn held until released (a charon that stops answering), unload-conns failing.
class FaultyCharon final : public CharonLink {
public:
    explicit FaultyCharon(std::shared_ptr<CharonLink> real) : real_(std::move(real)) {}

    // Counts the call before it can be held or refused, so loads() includes calls that never reach
    // the real charon, and a test can see that a load has arrived while it is still stuck.
    void loadConnection(const ConnectionSettings& settings) override {
        int n = 0;
        {
            std::unique_lock lock(mutex_);
            // Keeps this call's own number: while it waits below, another load may raise the
            // counter, and the refusal must still be decided by the number this call had.
            n = ++loads_;
            if (holdNextLoad_) {
                // Cleared before waiting, so exactly one load is held and a later one passes even
                // while the first is stuck.
                holdNextLoad_ = false;
                // The wait gives up the mutex, which lets loads() and release() in meanwhile. The
                // predicate also covers a release that came before the wait.
                released_.wait(lock, [&] { return release_; });
            }
        }
        // Calls are numbered from 1, so the initial 0 refuses none. With refuseLoad(2) the first
        // load (n = 1) goes through, the second (n = 2) throws without reaching the real link, and
        // the third goes through again.
        if (n == refuseLoad_) throw CharonError(CharonError::Kind::refused, "charon refused the connection");
        // Forwarded without holding the mutex, so a slow charon does not block the counters and
        // switches.
        real_->loadConnection(settings);
    }
    // Each failure switched on uses up one call. A failing call throws before forwarding, so the
    // real charon keeps its connection until a later unload gets through.
    void unloadConnection() override {
        {
            std::lock_guard lock(mutex_);
            if (failUnloads_ > 0) {
                --failUnloads_;
                throw CharonError(CharonError::Kind::unreachable, "charon did not answer");
            }
        }
        real_->unloadConnection();
    }
    void start(const std::string& username, const std::string& password) override { real_->start(username, password); }
    void stop() override { real_->stop(); }
    void subscribe(EventHandler handler) override { real_->subscribe(std::move(handler)); }

    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    // The number counts all loads since this object was made, not those after this call.
    void refuseLoad(int n) { refuseLoad_ = n; }
    void failUnloads(int n) {
        std::lock_guard lock(mutex_);
        failUnloads_ = n;
    }
    void holdNextLoad() {
        std::lock_guard lock(mutex_);
        holdNextLoad_ = true;
    }
    // Stays in force: nothing sets release_ back, so once it has been called a later
    // holdNextLoad() no longer stops anything.
    void release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    std::shared_ptr<CharonLink> real_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int loads_ = 0;
    // Atomic because loadConnection compares it after giving up the mutex, possibly on another
    // thread than the test's.
    std::atomic<int> refuseLoad_{0};
    int failUnloads_ = 0;
    bool holdNextLoad_ = false;
    bool release_ = false;
};

// What the operations called back, in order, with the thread-safe wait the callbacks need.
class Log {
public:
    // Notifies after unlocking, so the woken waiter can take the mutex at once.
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    // Returns at once if n entries are already there, and false when the limit runs out. More than
    // n may be present on return. Because add() and this wait use the same mutex, what a callback
    // wrote before adding its entry is visible to the test afterwards.
    bool waitForSize(std::size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entries_.size() >= n; });
    }
    // Hands out a copy, so a test can compare it while callbacks go on adding entries.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The callback keeps a pointer to this log and its own copy of the text, so the log has to
    // outlive the operations it is given to.
    NEVPNManagerProtocol::OnSuccess success(std::string what) {
        return [this, what] { add(what + " success"); };
    }
    // The entry ends in the numeric error code: code 1 for "connect" becomes "connect failure 1".
    NEVPNManagerProtocol::OnFailure failure(std::string what) {
        return [this, what](const VPNOperationError& e) { add(what + " failure " + std::to_string(e.code)); };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

class ProfileOperations : public ::testing::Test {
protected:
    // Without namespaces this leaves the static pointers null; SetUp skips before anything uses
    // them.
    static void SetUpTestSuite() {
        if (netnsUnavailableReason()) return;  // each case skips
        bed = new IkeTestbed();
        pkiDir = new TemporaryDirectory("ike-4443");
        pki = new fakebackend::TestPki(pkiDir->path());
        validatorScheduler = new platform::testing::ManualScheduler();
        // The work queue's thread (and the check threads it starts) live in the client's namespace,
        // as the application does on a real machine; the test's own thread stays outside.
        std::shared_ptr<platform::DispatchQueue> queue;
        inNetworkNamespace(bed->pair().right().name(),
                           [&] { queue = std::make_shared<platform::SerialQueue>("test.IkeOperationQueue"); });
        // One serial queue serves the operations of the whole suite, which is what makes their
        // order testable. Its label is asserted by the loopback test, so the two must change
        // together.
        IkeTunnelKitConfiguration::set(queue, platform::DispatchGroup());
        // Trusts the CA that also issues the endpoint's certificate in SetUp.
        IkeTunnelKitConfiguration::set(ServerValidator::make(
            {ServerValidator::derFromPem(readFile(pki->caCertificateFile())).value(), validatorScheduler}));
    }
    // Deletes in reverse order of creation; after a skipped suite the pointers are null and
    // deleting them does nothing.
    static void TearDownTestSuite() {
        delete validatorScheduler;
        delete pki;
        delete pkiDir;
        delete bed;
    }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        // Issued for the address because config() uses the address as the server's domain too.
        auto leaf = pki->issueServerCertificate("gateway", {bed->serverAddress()});
        endpoint = std::make_unique<CertificateEndpoint>(CertificateEndpoint::Options{
            bed->serverAddress(), leaf.certificateFile, leaf.privateKeyFile, false, bed->pair().left().name(),
            [this] { log.add("check"); }});
        charon = std::make_shared<FaultyCharon>(std::make_shared<ViciCharonLink>(bed->initiatorSocket().string()));
        VpnManager::Environment env;
        env.charon = charon;
        env.profileFile = profileFile();
        env.trustRootPem = bed->trustRootPem();
        env.udpEncapsulation = true;
        env.password = [](const std::vector<std::uint8_t>& ref) -> std::optional<std::string> {
            return ref == kReference ? std::optional<std::string>(IkeTestbed::Options{}.password) : std::nullopt;
        };
        env.scheduler = &profileScheduler;
        env.notificationCenter = &center;
        profile = std::make_shared<VpnManager>(std::move(env));
        // Has its own scheduler, apart from the profile layer's, so advancing the operations' time
        // limit leaves the profile's clock where it was.
        operations = std::make_unique<SystemVPNManager>(SystemVPNManager::Environment{profile, &center, &scheduler});
        // Keeps the history of status changes, not just the latest, so a test can also prove that
        // a status never occurred. Notifications without a status value are ignored.
        observation = platform::Observation(
            center, center.addObserver(VpnConnection::kStatusDidChangeNotification, nullptr,
                                       [this](const platform::Notification& n) {
                                           if (const auto* s = n.value<VpnStatus>("status")) statuses.push_back(*s);
                                       }));
    }

    void TearDown() override {
        if (!charon) return;  // skipped without namespaces
        // Comes first, so that a load still held is let go before the steps below that use charon
        // or wait for the profile's work.
        charon->release();
        profile->connection().stopVPNTunnel();
        profile->drain();
        // The testbed's charon outlives the test, so the connection is taken out for the next one.
        // An error from charon here does not fail the test.
        try {
            charon->unloadConnection();
        } catch (const CharonError&) {
        }
        platform::testing::drainMainQueue();
    }

    std::filesystem::path profileFile() const { return data.path() / "VPNProfile" / "profile.json"; }
    // Reads the file afresh at each call, so it shows what was written to disk rather than what
    // the manager holds in memory.
    ProfileRecord saved() const { return profileFromJson(nlohmann::json::parse(readFile(profileFile()))); }

    // An empty address means the testbed's gateway. The remote identifier is left unset, in which
    // case the saved profile shows the server's address there; the tag shows up as the local
    // identifier.
    VPNConfig config(std::string serverIp = "") const {
        VPNConfig c;
        c.name = "Talvion Orbis";
        c.serverIp = serverIp.empty() ? bed->serverAddress() : serverIp;
        c.serverDomain = c.serverIp;
        c.username = "alice";
        c.passwordReference = kReference;
        c.tag = "member-tag";
        return c;
    }

    // Looks only at the latest status: one that was passed through and left again does not count,
    // and neither does a starting state for which no notification came.
    bool waitForStatus(VpnStatus s) {
        return waitUntil([&] { return !statuses.empty() && statuses.back() == s; }, 40s);
    }

    // Writes a profile straight through the profile layer (a state no operation makes).
    void saveDirectly(std::vector<ProfileRule> rules, bool onDemandEnabled, bool enabled) {
        profile->protocolConfiguration = ikev2Protocol(config());
        profile->onDemandRules = std::move(rules);
        profile->onDemandEnabled = onDemandEnabled;
        profile->enabled = enabled;
        // The outer optional tells whether the callback ran, the inner one carries its error.
        // Never called leaves the outer empty; success gives an outer value holding nullopt.
        std::optional<std::optional<VpnError>> result;
        profile->saveToPreferences([&](std::optional<VpnError> e) { result = e; });
        // Sees the save through before the result is read; the callback writes to a local variable
        // of this function.
        profile->drain();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(*result, std::nullopt);
    }

    static IkeTestbed* bed;
    static TemporaryDirectory* pkiDir;
    static fakebackend::TestPki* pki;
    static platform::testing::ManualScheduler* validatorScheduler;

    TemporaryDirectory data{"ike-ops"};
    platform::NotificationCenter center;
    platform::testing::ManualScheduler scheduler;         // the operations' time limit
    platform::testing::ManualScheduler profileScheduler;  // the profile layer's clock
    std::unique_ptr<CertificateEndpoint> endpoint;
    std::shared_ptr<FaultyCharon> charon;
    std::shared_ptr<VpnManager> profile;
    std::unique_ptr<SystemVPNManager> operations;
    platform::Observation observation;
    std::vector<VpnStatus> statuses;
    Log log;
};

IkeTestbed* ProfileOperations::bed = nullptr;
TemporaryDirectory* ProfileOperations::pkiDir = nullptr;
fakebackend::TestPki* ProfileOperations::pki = nullptr;
platform::testing::ManualScheduler* ProfileOperations::validatorScheduler = nullptr;

TEST_F(ProfileOperations, ConnectsOneAtATimeAndDisconnects) {
    // Two connects back to back: the second check starts only after the first one's callback.
    operations->connect(config(), std::nullopt, log.success("connect 1"), log.failure("connect 1"));
    operations->connect(config(), std::nullopt, log.success("connect 2"), log.failure("connect 2"));
    // Four entries: each connect adds one check and one success.
    ASSERT_TRUE(log.waitForSize(4));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"check", "connect 1 success", "check", "connect 2 success"}));
    ASSERT_TRUE(waitForStatus(VpnStatus::connected)) << bed->initiatorLog();
    EXPECT_TRUE(bed->ping());
    // Two checks were logged but no handshake finished, so the check breaks off before the
    // handshake is complete.
    EXPECT_EQ(endpoint->handshakesCompleted(), 0);

    // The profile written: the settings table, on-demand on with one connect rule, enabled.
    const auto record = saved();
    ASSERT_TRUE(record.protocolConfiguration.has_value());
    const auto& p = *record.protocolConfiguration;
    EXPECT_EQ(record.localizedDescription, "Talvion Orbis");
    EXPECT_EQ(p.serverAddress, bed->serverAddress());
    EXPECT_EQ(p.remoteIdentifier, bed->serverAddress());
    EXPECT_EQ(p.localIdentifier, "member-tag");
    EXPECT_TRUE(p.useExtendedAuthentication);
    EXPECT_FALSE(p.disconnectOnSleep);
    EXPECT_EQ(p.ikeSecurityAssociationParameters,
              (SecurityAssociationParameters{EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384,
                                             DiffieHellmanGroup::group15, 480}));
    EXPECT_EQ(p.childSecurityAssociationParameters.encryptionAlgorithm, EncryptionAlgorithm::aes256);
    EXPECT_EQ(p.childSecurityAssociationParameters.integrityAlgorithm, IntegrityAlgorithm::sha256);
    EXPECT_EQ(record.onDemandRules, (std::vector<ProfileRule>{{ProfileRule::Action::connect}}));
    EXPECT_TRUE(record.onDemandEnabled);
    EXPECT_TRUE(record.enabled);

    // Disconnect without switching on-demand off: the tunnel still stops and the profile is saved
    // again, unchanged.
    const int loadsBefore = charon->loads();
    operations->disconnect(false, log.success("disconnect"), log.failure("disconnect"));
    ASSERT_TRUE(log.waitForSize(5));
    EXPECT_EQ(log.entries().back(), "disconnect success");
    ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));
    // The save accounts for the single extra load; a tunnel start would have loaded the connection
    // once more.
    EXPECT_EQ(charon->loads(), loadsBefore + 1);
    EXPECT_EQ(saved(), record);
    EXPECT_FALSE(bed->ping());

    // With no tunnel up it still succeeds.
    operations->disconnect(true, log.success("disconnect"), log.failure("disconnect"));
    ASSERT_TRUE(log.waitForSize(6));
    EXPECT_EQ(log.entries().back(), "disconnect success");
    // Passing true is what switches on-demand off in the saved profile, even with no tunnel to
    // stop.
    EXPECT_FALSE(saved().onDemandEnabled);
}

TEST_F(ProfileOperations, ConnectChoosesTheOnDemandRules) {
    // An absent `given` means the caller named no rules, which differs from giving an empty list;
    // `written` is what the file must hold after the connect.
    struct Case {
        const char* name;
        std::optional<std::vector<ProfileRule>> savedRules;  // none: no profile saved before
        NEVPNManagerProtocol::OnDemandRules given;
        std::vector<ProfileRule> written;
    };
    using A = ProfileRule::Action;
    const std::vector<Case> cases = {
        {"none given, none saved: one connect rule", std::nullopt, std::nullopt, {{A::connect}}},
        {"none given, rules saved: they stay", std::vector<ProfileRule>{{A::ignore}}, std::nullopt, {{A::ignore}}},
        {"rules given: those", std::vector<ProfileRule>{{A::connect}},
         std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore(), IkeTunnelKit::OnDemandRule::connect()},
         {{A::ignore}, {A::connect}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's profile, whose rules would otherwise count as saved ones.
        std::filesystem::remove(profileFile());
        // Saved with on-demand off, so finding it on afterwards proves that the connect switched
        // it on.
        if (c.savedRules) saveDirectly(*c.savedRules, false, true);
        // The log grows across the cases. The first starts at 0 and waits for 2 entries (check,
        // success), then 3 with the disconnect; the second starts at 3 and waits for 5, then 6.
        const auto before = log.entries().size();
        operations->connect(config(), c.given, log.success("connect"), log.failure("connect"));
        ASSERT_TRUE(log.waitForSize(before + 2));
        EXPECT_EQ(log.entries().back(), "connect success");
        EXPECT_EQ(saved().onDemandRules, c.written);
        EXPECT_TRUE(saved().onDemandEnabled);
        ASSERT_TRUE(waitForStatus(VpnStatus::connected)) << bed->initiatorLog();
        operations->disconnect(true, log.success("disconnect"), log.failure("disconnect"));
        ASSERT_TRUE(log.waitForSize(before + 3));
        // Needed before the next case: otherwise its wait for connected could be met by this
        // case's status.
        ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));
    }
}

TEST_F(ProfileOperations, SetWritesExactlyTheGivenRulesAndLeavesEnabledWhenOnDemandIsOff) {
    for (const bool enabledBefore : {false, true}) {
        SCOPED_TRACE(enabledBefore ? "enabled before" : "disabled before");
        // Starts with a rule and on-demand on, so the empty list and the off state found below
        // must come from the set.
        saveDirectly({{ProfileRule::Action::connect}}, true, enabledBefore);
        auto c = config();
        c.remoteIdentifier = "gateway.orbis.test";
        const auto before = log.entries().size();
        // Absent rules mean an empty list here, whereas connect keeps the saved ones.
        operations->set(c, std::nullopt, false, log.success("set"), log.failure("set"));
        ASSERT_TRUE(log.waitForSize(before + 2));
        EXPECT_EQ(log.entries().back(), "set success");
        const auto record = saved();
        EXPECT_TRUE(record.onDemandRules.empty());
        EXPECT_FALSE(record.onDemandEnabled);
        EXPECT_EQ(record.enabled, enabledBefore);
        // An identifier given explicitly takes the place of the server's address.
        EXPECT_EQ(record.protocolConfiguration->remoteIdentifier, "gateway.orbis.test");
        EXPECT_EQ(profile->connection().status(), VpnStatus::disconnected);  // no start
    }
    // The rules alone, on-demand on: enabled comes on too.
    saveDirectly({}, false, false);
    operations->setOnDemandRules(std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()}, true,
                                 log.success("rules"), log.failure("rules"));
    ASSERT_TRUE(log.waitForSize(log.entries().size() + 1));
    EXPECT_EQ(log.entries().back(), "rules success");
    EXPECT_EQ(saved().onDemandRules, (std::vector<ProfileRule>{{ProfileRule::Action::ignore}}));
    EXPECT_TRUE(saved().onDemandEnabled);
    EXPECT_TRUE(saved().enabled);
}

TEST_F(ProfileOperations, CreateForLoopbackPassesTheCheckWithinTheBlockAndSavesOnDemandOff) {
    // Puts the current queue's label before each debug text, which shows where the validation ran.
    // The mutex is needed because the lines are written on the work queue and read by the test's
    // thread.
    struct LabelLogger final : IkeTunnelKitLogger {
        void info(const std::string&) override {}
        void error(const std::string&) override {}
        void debug(const std::string& text) override {
            std::lock_guard lock(mutex);
            lines.push_back(platform::DispatchQueue::currentLabel() + ": " + text);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto logger = std::make_shared<LabelLogger>();
    IkeTunnelKitConfiguration::set(logger);
    // Both switches are saved opposite to what creation must leave: on-demand on and enabled off.
    saveDirectly({{ProfileRule::Action::ignore}}, true, false);
    std::optional<bool> exists;
    operations->createProfile(config("127.0.0.1"), log.success("create"), log.failure("create"));
    // Queued behind the creation, so its answer already reflects the new profile. The answer is
    // stored before the log entry is added, so waiting for the entry makes it readable here.
    operations->profileExists([&](bool answer) {
        exists = answer;
        log.add("exists");
    });
    ASSERT_TRUE(log.waitForSize(2));
    // The configuration is shared by the whole process, so the logger is taken out again. The
    // typed empty pointer selects the logger overload of set.
    IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger>());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"create success", "exists"}));
    EXPECT_EQ(exists, true);
    {
        std::lock_guard lock(logger->mutex);
        EXPECT_EQ(logger->lines,
                  (std::vector<std::string>{
                      "test.IkeOperationQueue: [ServerValidationOperation] Starting server validation",
                      "test.IkeOperationQueue: [ServerValidationOperation] Skipping validation because server IP is localhost",
                      "test.IkeOperationQueue: [ServerValidationOperation] Server validation did finish with result: success(true)",
                  }));
    }
    EXPECT_EQ(endpoint->connections(), 0);
    const auto record = saved();
    EXPECT_EQ(record.protocolConfiguration->serverAddress, "127.0.0.1");
    EXPECT_FALSE(record.onDemandEnabled);
    EXPECT_TRUE(record.enabled);
    // The rules in memory were not loaded first: creation left them as the manager held them.
    EXPECT_EQ(record.onDemandRules, (std::vector<ProfileRule>{{ProfileRule::Action::ignore}}));
    // Even with on-demand off, the enabled profile's connection was loaded into charon.
    auto conns = bed->swanctlInitiator({"--list-conns"});
    EXPECT_NE(conns.output.find("127.0.0.1"), std::string::npos) << conns.output;
}

TEST_F(ProfileOperations, DeleteWhoseSaveFailsStillRemoves) {
    saveDirectly({{ProfileRule::Action::connect}}, true, true);
    charon->failUnloads(1);  // the save of the cleared profile fails; the removal's unload passes
    std::optional<bool> exists;
    operations->deleteProfile(log.success("delete"), log.failure("delete"));
    operations->profileExists([&](bool answer) {
        exists = answer;
        log.add("exists");
    });
    ASSERT_TRUE(log.waitForSize(2));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"delete success", "exists"}));
    EXPECT_EQ(exists, false);
    EXPECT_FALSE(std::filesystem::exists(profileFile()));
    // The connection is gone from charon as well, so the second unload did get past the injected
    // failure.
    EXPECT_EQ(bed->swanctlInitiator({"--list-conns"}).output.find(kConnectionName), std::string::npos);
}

TEST_F(ProfileOperations, FailuresEndTheOperationWithTheirError) {
    // A start charon refuses: the failure comes after the profile was saved with on-demand on.
    charon->refuseLoad(2);  // the save's load-conn passes, the start's is refused
    operations->connect(config(), std::nullopt, log.success("connect"), log.failure("connect"));
    ASSERT_TRUE(log.waitForSize(2));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"check", "connect failure 1"}));
    // The failed start does not undo the save before it: the profile stays enabled with its
    // default rule.
    const auto record = saved();
    EXPECT_TRUE(record.onDemandEnabled);
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.onDemandRules, (std::vector<ProfileRule>{{ProfileRule::Action::connect}}));
    ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));

    // A gateway whose check endpoint does not answer: nothing reaches charon.
    endpoint.reset();
    const int loads = charon->loads();
    // With the endpoint gone neither operation logs a check, so the log grows from 2 to 4 entries
    // by the two failures alone, in the order of the calls.
    operations->createProfile(config(), log.success("create"), log.failure("create"));
    operations->set(config(), std::nullopt, true, log.success("set"), log.failure("set"));
    ASSERT_TRUE(log.waitForSize(4));
    const auto unreachable = std::to_string(static_cast<int>(ServerValidationOperation::Exception::serverUnreachable));
    EXPECT_EQ(log.entries()[2], "create failure " + unreachable);
    EXPECT_EQ(log.entries()[3], "set failure " + unreachable);
    EXPECT_EQ(charon->loads(), loads);
}

TEST_F(ProfileOperations, AnOperationThatHangsReleasesTheQueueAfterTheTimeLimit) {
    charon->holdNextLoad();  // the connect's save never hears back from charon
    operations->connect(config(), std::nullopt, log.success("connect"), log.failure("connect"));
    operations->set(config(), std::nullopt, false, log.success("set"), log.failure("set"));
    // The load is counted before it is held, so a count of 1 shows that the connect has reached
    // the hold.
    ASSERT_TRUE(waitUntil([&] { return charon->loads() == 1; }));
    ASSERT_TRUE(log.waitForSize(1));
    // A single pending delay: the limit runs for the connect only, as the waiting set gets none
    // before its turn.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{SystemVPNManager::kOperationTimeLimit});

    // Stops one millisecond short of the limit, then adds that millisecond, which pins the expiry
    // to the exact limit.
    scheduler.advance(SystemVPNManager::kOperationTimeLimit - 1ms);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"check"});  // the set still waits its turn
    scheduler.advance(1ms);
    // The connect fails with code 5 and the set starts (its check reaches the endpoint) while
    // charon is still stuck.
    ASSERT_TRUE(log.waitForSize(3));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"check", "connect failure 5", "check"}));

    // Charon answers again, so the save of the set can finish and bring the fourth entry.
    charon->release();
    ASSERT_TRUE(log.waitForSize(4));
    EXPECT_EQ(log.entries().back(), "set success");
    // Lets the connect's late steps run out first; without this the checks below could pass merely
    // because those steps had not happened yet.
    profile->drain();
    platform::testing::drainMainQueue();
    // The stuck connect's late steps were dropped: one callback, and no tunnel start.
    EXPECT_EQ(log.entries().size(), 4u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), VpnStatus::connecting), 0);
}

}  // namespace
