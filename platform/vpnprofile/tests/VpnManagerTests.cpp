/*
 * Drives a VpnManager against a fake charon on a socket in a temporary directory. The tests save,
 * load, start, stop and remove a profile, then compare the commands charon received, the profile
 * file and the statuses sent through the notification center. The manager works on a queue of its
 * own, so results are read only after drain() or after waiting for a status. Time comes from a
 * manual scheduler, so reconnect timers run only when a test advances it. The last test replaces
 * the direct link with one that goes through a helper.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "paths/StandardPaths.h"
#include "servicemanagement/testing/TestHelperInstaller.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "vpnprofile/VpnManager.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/testing/FakeCharon.h"

namespace platform::vpnprofile {
namespace {

using platform::testing::waitUntil;
using vpnprofile::testing::FakeCharon;

// The save test expects this text unchanged in the cacerts list sent to charon.
const char* kRoot = "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n";

// A configuration the manager accepts; tests change one field to make it unacceptable. The
// password reference has to be the one the fixture's lookup knows, or a start finds no password.
IKEv2Protocol protocol(const std::string& server = "10.201.0.1") {
    IKEv2Protocol p;
    p.serverAddress = server;
    p.remoteIdentifier = "gw.test";
    p.localIdentifier = "tag-7";
    p.username = "alice";
    p.passwordReference = {1, 2, 3};
    p.useExtendedAuthentication = true;
    p.ikeSecurityAssociationParameters = {EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384,
                                          DiffieHellmanGroup::group15, 480};
    p.childSecurityAssociationParameters = {EncryptionAlgorithm::aes256, IntegrityAlgorithm::sha256,
                                            DiffieHellmanGroup::group14, 1440};
    return p;
}

class VpnManagerTest : public ::testing::Test {
protected:
    // charon comes first because the manager is made with its socket path. The observer keeps the
    // statuses in order of arrival, so tests can compare whole sequences.
    void SetUp() override {
        charon = std::make_unique<FakeCharon>(dir.path() / "charon.vici");
        manager = make(charon->socketPath());
        observation = observe(center, VpnConnection::kStatusDidChangeNotification, nullptr, [this](const Notification& n) {
            if (const auto* s = n.value<VpnStatus>("status")) statuses.push_back(*s);
        });
    }

    // Managers made here share the profile file, scheduler and notification center, so a second
    // one sees what the first one saved.
    std::unique_ptr<VpnManager> make(const std::filesystem::path& socket) {
        VpnManager::Environment env;
        env.charon = std::make_shared<ViciCharonLink>(socket.string());
        env.profileFile = dir.path() / "data" / "profile.json";
        env.trustRootPem = kRoot;
        env.udpEncapsulation = true;
        // Reads the fixture's password at the time of the call, so a test can take it away between
        // two starts. Another reference gets none.
        env.password = [this](const std::vector<std::uint8_t>& ref) -> std::optional<std::string> {
            if (ref == std::vector<std::uint8_t>{1, 2, 3} && password) return *password;
            return std::nullopt;
        };
        env.scheduler = &scheduler;
        env.notificationCenter = &center;
        return std::make_unique<VpnManager>(std::move(env));
    }

    // The outer optional tells whether the callback ran, the inner one what it reported. The
    // callback writes to a local variable, so drain() has to come before the return; value()
    // throws if the callback did not run by then.
    std::optional<VpnError> save(VpnManager& m) {
        std::optional<std::optional<VpnError>> result;
        m.saveToPreferences([&](std::optional<VpnError> e) { result = e; });
        m.drain();
        return result.value();
    }

    std::optional<VpnError> load(VpnManager& m) {
        std::optional<std::optional<VpnError>> result;
        m.loadFromPreferences([&](std::optional<VpnError> e) { result = e; });
        m.drain();
        return result.value();
    }

    // On-demand is switched on exactly when there are rules. The main queue is drained before the
    // statuses are cleared, so that notifications from the save do not turn up in the sequence a
    // test checks next. A failed ASSERT leaves only this function, not the test that called it.
    void saveEnabled(std::vector<OnDemandRule> rules = {}) {
        manager->protocolConfiguration = protocol();
        manager->enabled = true;
        manager->onDemandEnabled = !rules.empty();
        manager->onDemandRules = std::move(rules);
        ASSERT_EQ(save(*manager), std::nullopt);
        platform::testing::drainMainQueue();
        statuses.clear();
    }

    // An empty result from startVPNTunnel means the start was accepted; whether it succeeds shows
    // only in the status. The last drain lets the manager finish what it still does after telling
    // the status.
    void startConnected() {
        platform::testing::drainMainQueue();
        statuses.clear();
        ASSERT_EQ(manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(waitForStatus(VpnStatus::connected));
        manager->drain();
    }

    // Looks at the latest status only. Clear the statuses before the action under test, or an
    // older entry with the same value ends the wait at once.
    bool waitForStatus(VpnStatus s) {
        return waitUntil([&] { return !statuses.empty() && statuses.back() == s; });
    }

    // Declared before the manager, as are the scheduler and the center, so they are destroyed
    // after the manager that uses them.
    platform::testing::TemporaryDirectory dir{"vpnprofile"};
    platform::testing::ManualScheduler scheduler;
    NotificationCenter center;
    std::unique_ptr<FakeCharon> charon;
    std::unique_ptr<VpnManager> manager;
    Observation observation;
    std::vector<VpnStatus> statuses;
    std::optional<std::string> password = "s3cret";
};

// Follows one save to the three places it shows: the command to charon, the file on disk and a
// second manager that loads it.
TEST_F(VpnManagerTest, SaveHandsTheConnectionToCharonAndWritesAPrivateFile) {
    manager->localizedDescription = "Talvion Orbis";
    saveEnabled({{OnDemandRule::Action::connect}});

    auto commands = charon->commands();
    // Saving sends load-conn alone; the password goes to charon only at a start. The assertion
    // also guards the index below.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, "load-conn");
    const auto* conn = commands[0].message.section(kConnectionName);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(*conn->list("remote_addrs"), std::vector<std::string>{"10.201.0.1"});
    // AES-GCM brings its own integrity, so sha384 appears only as the pseudo-random function, and
    // group15 becomes modp3072.
    EXPECT_EQ(*conn->list("proposals"), std::vector<std::string>{"aes256gcm16-prfsha384-modp3072"});
    // The lifetime of 480 in protocol() is in minutes.
    EXPECT_EQ(conn->text("rekey_time"), "480m");
    EXPECT_EQ(conn->text("encap"), "yes");
    EXPECT_EQ(conn->section("local")->text("auth"), "eap-mschapv2");
    EXPECT_EQ(conn->section("local")->text("eap_id"), "alice");
    EXPECT_EQ(conn->section("local")->text("id"), "tag-7");
    EXPECT_EQ(conn->section("remote")->text("auth"), "pubkey");
    EXPECT_EQ(conn->section("remote")->text("id"), "gw.test");
    EXPECT_EQ(*conn->section("remote")->list("cacerts"), std::vector<std::string>{kRoot});
    const auto* child = conn->section("children")->section(kConnectionName);
    // The child's group14 is not part of the ESP proposal.
    EXPECT_EQ(*child->list("esp_proposals"), std::vector<std::string>{"aes256-sha256"});
    // The whole IPv4 and IPv6 address space, so traffic of both families is meant for the tunnel.
    EXPECT_EQ(*child->list("remote_ts"), (std::vector<std::string>{"0.0.0.0/0", "::/0"}));

    const auto file = dir.path() / "data" / "profile.json";
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The password itself must not reach the file; the configuration holds only a reference to it.
    EXPECT_EQ(paths::readFile(file)->find("s3cret"), std::string::npos);

    // Another manager (the application started again) reads the same profile back.
    auto again = make(charon->socketPath());
    EXPECT_EQ(load(*again), std::nullopt);
    EXPECT_EQ(again->protocolConfiguration, protocol());
    EXPECT_EQ(again->localizedDescription, "Talvion Orbis");
    EXPECT_EQ(again->onDemandRules, (std::vector<OnDemandRule>{{OnDemandRule::Action::connect}}));
    EXPECT_TRUE(again->enabled && again->onDemandEnabled);
    // A loaded profile moves the status to disconnected; without one it is invalid.
    EXPECT_EQ(again->connection().status(), VpnStatus::disconnected);
}

TEST_F(VpnManagerTest, ProfilesCharonCannotTakeAreRefusedAndNothingChanges) {
    // A good profile is saved first, so that there is real content which a refused save could
    // damage.
    saveEnabled();
    const auto before = paths::readFile(dir.path() / "data" / "profile.json");
    // Forgets the load-conn of the good save. The empty command list checked below then shows that
    // the refusals came before charon was asked.
    charon->clear();
    struct Case {
        const char* name;
        IKEv2Protocol protocol;
    };
    auto hostName = protocol("vpn.example.com");
    auto lineBreak = protocol();
    lineBreak.remoteIdentifier = "gw\n}";
    auto des = protocol();
    des.ikeSecurityAssociationParameters.encryptionAlgorithm = EncryptionAlgorithm::des;
    for (const auto& c : std::vector<Case>{{"host name as server", hostName}, {"control character", lineBreak}, {"no proposal", des}}) {
        SCOPED_TRACE(c.name);
        manager->protocolConfiguration = c.protocol;
        auto e = save(*manager);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->numericCode(), 1);
    }
    EXPECT_TRUE(charon->commands().empty());
    EXPECT_EQ(paths::readFile(dir.path() / "data" / "profile.json"), before);

    // charon's own refusal is an invalid configuration too; no charon at all is a read/write failure.
    manager->protocolConfiguration = protocol();
    charon->setAnswer("load-conn", vici::Message().set("success", "no").set("errmsg", "parsing failed"));
    EXPECT_EQ(save(*manager)->numericCode(), 1);
    // Ends the fake charon, so nothing answers on the socket the manager uses.
    charon.reset();
    EXPECT_EQ(save(*manager)->numericCode(), 5);
    EXPECT_EQ(paths::readFile(dir.path() / "data" / "profile.json"), before);
}

TEST_F(VpnManagerTest, UnreadableProfileIsAReadWriteFailure) {
    std::filesystem::create_directories(dir.path() / "data");
    // Text that is not JSON, a number where a boolean belongs, and a rule with an action that is
    // not accepted.
    for (const char* text : {"{not json", R"({"enabled":1})", R"({"enabled":true,"onDemandEnabled":false,"onDemandRules":[{"action":9}]})"}) {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of the statement, so load() finds the text
        // complete. Opening it again for the next case truncates the old content.
        std::ofstream(dir.path() / "data" / "profile.json") << text;
        auto e = load(*manager);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->numericCode(), 5);
    }
    std::filesystem::remove(dir.path() / "data" / "profile.json");
    // A missing file is no error, unlike a damaged one: it means there is no profile, so the
    // configuration is empty and the status invalid.
    EXPECT_EQ(load(*manager), std::nullopt);
    EXPECT_FALSE(manager->protocolConfiguration.has_value());
    EXPECT_EQ(manager->connection().status(), VpnStatus::invalid);
}

TEST_F(VpnManagerTest, StartAndStopDriveCharonAndReportStatuses) {
    EXPECT_EQ(manager->connection().startVPNTunnel()->numericCode(), 1);  // nothing saved
    saveEnabled();
    charon->clear();
    statuses.clear();
    EXPECT_EQ(manager->connection().startVPNTunnel(), std::nullopt);
    ASSERT_TRUE(waitForStatus(VpnStatus::connected));
    // Compares the complete sequence, so a repeated or extra status fails too.
    EXPECT_EQ(statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
    // The manual clock stands still during the start, so the date can be compared exactly.
    EXPECT_EQ(manager->connection().connectedDate(), scheduler.now());
    // A start loads the connection again although the save already did. The password follows, and
    // both are with charon before initiate needs them.
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"load-conn", "load-shared", "initiate"}));
    const auto shared = charon->commands()[1].message;
    EXPECT_EQ(shared.text("type"), "EAP");
    EXPECT_EQ(shared.text("data"), "s3cret");
    EXPECT_EQ(*shared.list("owners"), std::vector<std::string>{"alice"});

    charon->clear();
    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));
    // Stopping also takes the password out of charon again.
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"terminate", "unload-shared"}));
    EXPECT_EQ(manager->connection().connectedDate(), std::nullopt);
    // A stop the user asked for is not an error.
    EXPECT_EQ(manager->connection().lastDisconnectError(), std::nullopt);
}

// In these cases startVPNTunnel accepts the start and the failure comes later, through the status
// and lastDisconnectError. Only the disabled profile at the end is refused in the return value.
TEST_F(VpnManagerTest, FailedStartsEndDisconnectedWithTheirCode) {
    saveEnabled();
    struct Case {
        const char* name;
        std::optional<std::string> password;
        const char* failingCommand;
        int code;
    };
    const std::vector<Case> cases = {
        {"no password in the keychain", std::nullopt, nullptr, 3},
        {"charon cannot establish it", "s3cret", "initiate", 3},
        {"charon refuses the connection", "s3cret", "load-conn", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        password = c.password;
        if (c.failingCommand) charon->setAnswer(c.failingCommand, vici::Message().set("success", "no").set("errmsg", "failed"));
        platform::testing::drainMainQueue();
        statuses.clear();
        ASSERT_EQ(manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));
        EXPECT_EQ(statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnected}));
        ASSERT_TRUE(manager->connection().lastDisconnectError().has_value());
        EXPECT_EQ(manager->connection().lastDisconnectError()->numericCode(), c.code);
        // The set answer stays in force, so it is turned back to success; otherwise the next case
        // could fail for this one's reason.
        if (c.failingCommand) charon->setAnswer(c.failingCommand, vici::Message().set("success", "yes"));
    }
    // A disabled profile does not start at all.
    manager->enabled = false;
    // The switch is saved before the start, and the start then reports code 2 directly.
    ASSERT_EQ(save(*manager), std::nullopt);
    EXPECT_EQ(manager->connection().startVPNTunnel()->numericCode(), 2);
}

TEST_F(VpnManagerTest, OnDemandConnectRuleBringsADroppedTunnelBackIgnoreDoesNot) {
    struct Case {
        const char* name;
        std::vector<OnDemandRule> rules;
        bool reconnects;
    };
    // The first rule decides: with ignore ahead of connect, the tunnel stays down although a
    // connect rule follows.
    const std::vector<Case> cases = {
        {"connect rule", {{OnDemandRule::Action::connect}}, true},
        {"ignore rule", {{OnDemandRule::Action::ignore}, {OnDemandRule::Action::connect}}, false},
        {"no rules", {}, false},
    };
    vici::Message down;
    down.setSection(kConnectionName, vici::Message().set("state", "DELETING"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saveEnabled(c.rules);
        startConnected();
        // Commands of the first start are dropped, so what is recorded from here on belongs to the
        // reconnect.
        charon->clear();
        statuses.clear();
        charon->emit("ike-updown", down);
        ASSERT_TRUE(waitForStatus(VpnStatus::disconnected));
        // An end nobody asked for says disconnecting first, as a lost link does on the system.
        EXPECT_EQ(statuses, (std::vector<VpnStatus>{VpnStatus::disconnecting, VpnStatus::disconnected}));
        // The manager's queue goes on after it has told the status: the rule's timer is set then.
        manager->drain();
        EXPECT_EQ(scheduler.pendingCount(), c.reconnects ? 1u : 0u);
        // Moves the manual clock by the full delay. A reconnect timer fires now; without one
        // nothing happens.
        scheduler.advance(VpnManager::kOnDemandDelay);
        if (c.reconnects) {
            ASSERT_TRUE(waitForStatus(VpnStatus::connected));
            EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"load-conn", "load-shared", "initiate"}));
        } else {
            // Gives a command sent by mistake the time to reach charon before the list is checked
            // for being empty.
            manager->drain();
            EXPECT_TRUE(charon->commands().empty());
            EXPECT_EQ(manager->connection().status(), VpnStatus::disconnected);
        }
        // Ends the tunnel that the connect rule brought back, so that the next case starts from a
        // stopped one.
        manager->connection().stopVPNTunnel();
        manager->drain();
    }
    // Events of other connections are not ours.
    saveEnabled({{OnDemandRule::Action::connect}});
    startConnected();
    vici::Message other;
    other.setSection("someone-else", vici::Message().set("state", "DELETING"));
    charon->emit("ike-updown", other);
    charon->emit("child-rekey", other);
    // The test expects that nothing happens, so both queues are emptied first; otherwise it could
    // pass before the events were handled.
    manager->drain();
    platform::testing::drainMainQueue();
    EXPECT_EQ(manager->connection().status(), VpnStatus::connected);
}

// Removing a running profile goes in order: the tunnel ends, then the password and the connection
// leave charon. Afterwards the manager behaves as if nothing had been saved, with status invalid
// and code 1 for a start.
TEST_F(VpnManagerTest, RemoveEndsTheTunnelUnloadsAndDeletesTheFile) {
    saveEnabled();
    startConnected();
    charon->clear();
    std::optional<std::optional<VpnError>> result;
    manager->removeFromPreferences([&](std::optional<VpnError> e) { result = e; });
    manager->drain();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"terminate", "unload-shared", "unload-conn"}));
    EXPECT_EQ(charon->commands()[2].message.text("name"), kConnectionName);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "profile.json"));
    EXPECT_EQ(manager->connection().status(), VpnStatus::invalid);
    EXPECT_EQ(manager->connection().startVPNTunnel()->numericCode(), 1);
}

// The application's link on an installed system: a helper that does not answer is installed, once
// per call and never from the main thread, where the installer's dialog would freeze the window.
TEST_F(VpnManagerTest, AnUnansweringHelperIsInstalledOncePerCallOffTheMainThread) {
    // The installer's callback runs away from the main thread while the test reads the list there,
    // hence the lock.
    std::mutex mutex;
    std::vector<bool> launchedOnMain;
    // The installation "succeeds" but starts nothing: the helper still does not answer afterwards.
    auto installer = std::make_shared<servicemanagement::testing::TestHelperInstaller>([&](const std::string&) {
        std::lock_guard lock(mutex);
        launchedOnMain.push_back(DispatchQueue::isMainThread());
    });
    // Nothing listens on this socket, so calls over the link find no helper.
    auto link = RelayCharonLink::installingHelper((dir.path() / "helper.sock").string(), installer,
                                                  "com.talvion.macos.orbis.helper");
    VpnManager::Environment env;
    env.charon = link;
    // A directory of its own keeps this profile apart from the one the fixture's manager uses.
    env.profileFile = dir.path() / "relay-data" / "profile.json";
    env.trustRootPem = kRoot;
    env.password = [](const std::vector<std::uint8_t>&) { return std::optional<std::string>("s3cret"); };
    env.scheduler = &scheduler;
    env.notificationCenter = &center;
    VpnManager relayed(std::move(env));
    relayed.protocolConfiguration = protocol();
    relayed.enabled = true;

    const auto error = save(relayed);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(installer->labels(), std::vector<std::string>{"com.talvion.macos.orbis.helper"});
    {
        std::lock_guard lock(mutex);
        // One entry, false: a single launch, and not on the main thread.
        EXPECT_EQ(launchedOnMain, std::vector<bool>{false});
    }

    // Called on the main thread, the link fails without asking the installer.
    ASSERT_TRUE(DispatchQueue::isMainThread());
    // Written out instead of EXPECT_THROW because the kind of the error matters, not just its
    // type.
    try {
        link->unloadConnection();
        ADD_FAILURE() << "a call without a helper succeeded";
    } catch (const CharonError& e) {
        EXPECT_EQ(e.kind(), CharonError::Kind::unreachable);
    }
    // Still the one call made by the save, so the attempt on the main thread added none.
    EXPECT_EQ(installer->callCount(), 1u);
    relayed.drain();
}

}  // namespace
}  // namespace platform::vpnprofile
