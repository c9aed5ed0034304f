#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ikev2/IkeTestbed.h"
#include "openvpnstack/RealHelperStack.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "ipc/Listener.h"
#include "vpnprofile/IkeRelay.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/RelayInterface.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "vpnprofile/testing/FakeCharon.h"

namespace {

using namespace orbis::testsupport;
using namespace platform::vpnprofile;
using platform::testing::waitUntil;
using namespace std::chrono_literals;

const std::vector<std::uint8_t> kReference{7, 7, 7};

// The application's side: the profile layer on the initiator charon's socket, its profile in a
// data folder of its own, the password from a keychain stand-in.
class Client {
public:
    Client(IkeTestbed& bed, std::string password, std::shared_ptr<CharonLink> link = nullptr)
        : password_(std::move(password)) {
        VpnManager::Environment env;
        env.charon = link ? link : std::make_shared<ViciCharonLink>(bed.initiatorSocket().string());
        env.profileFile = data_.path() / "VPNProfile" / "profile.json";
        env.trustRootPem = bed.trustRootPem();
        env.udpEncapsulation = true;
        env.password = [this](const std::vector<std::uint8_t>& ref) -> std::optional<std::string> {
            return ref == kReference ? std::optional<std::string>(password_) : std::nullopt;
        };
        env.scheduler = &scheduler;
        env.notificationCenter = &center;
        manager = std::make_unique<VpnManager>(std::move(env));
        observation = observe(center, VpnConnection::kStatusDidChangeNotification, nullptr,
                              [this](const platform::Notification& n) {
                                  if (const auto* s = n.value<VpnStatus>("status")) statuses.push_back(*s);
                              });
        server = bed.serverAddress();
    }

    IKEv2Protocol protocol(const std::string& remoteIdentifier) const {
        IKEv2Protocol p;
        p.serverAddress = server;
        p.remoteIdentifier = remoteIdentifier;
        p.localIdentifier = "member-tag";
        p.username = "alice";
        p.passwordReference = kReference;
        p.useExtendedAuthentication = true;
        p.ikeSecurityAssociationParameters = {EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384,
                                              DiffieHellmanGroup::group15, 480};
        p.childSecurityAssociationParameters = {EncryptionAlgorithm::aes256, IntegrityAlgorithm::sha256,
                                                DiffieHellmanGroup::group14, 1440};
        return p;
    }

    std::optional<VpnError> save(std::vector<OnDemandRule> rules = {}) {
        manager->enabled = true;
        manager->onDemandEnabled = !rules.empty();
        manager->onDemandRules = std::move(rules);
        if (!manager->protocolConfiguration) manager->protocolConfiguration = protocol(server);
        std::optional<std::optional<VpnError>> result;
        manager->saveToPreferences([&](std::optional<VpnError> e) { result = e; });
        manager->drain();
        platform::testing::drainMainQueue();
        statuses.clear();
        return result.value();
    }

    bool waitFor(VpnStatus s, std::chrono::milliseconds limit = 40s) {
        return waitUntil([&] { return !statuses.empty() && statuses.back() == s; }, limit);
    }

    platform::testing::TemporaryDirectory data_{"vpn-data"};
    std::string password_;
    std::string server;
    platform::testing::ManualScheduler scheduler;
    platform::NotificationCenter center;
    std::unique_ptr<VpnManager> manager;
    platform::Observation observation;
    std::vector<VpnStatus> statuses;
};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files under `dir` whose bytes contain `needle`.
std::vector<std::string> filesContaining(const std::filesystem::path& dir, const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && readAll(e.path()).find(needle) != std::string::npos) found.push_back(e.path().string());
    }
    return found;
}

class VpnProfileIntegration : public ::testing::Test {
protected:
    void SetUp() override { ORBIS_SKIP_WITHOUT_NETNS(); }
};

TEST_F(VpnProfileIntegration, SaveStartPingStopRemove) {
    IkeTestbed bed;
    Client client(bed, bed.options().password);

    // Save: charon lists the connection with our proposals and identities; saving again replaces it.
    client.manager->protocolConfiguration = client.protocol("first-id.test");
    ASSERT_EQ(client.save(), std::nullopt);
    client.manager->protocolConfiguration = client.protocol(bed.serverAddress());
    ASSERT_EQ(client.save(), std::nullopt);
    auto conns = bed.swanctlInitiator({"--list-conns", "--raw"});
    ASSERT_TRUE(conns.ok()) << conns.output;
    for (const std::string& expected :
         {std::string("list-conn event {") + kConnectionName + " {", std::string("remote_addrs=[") + bed.serverAddress() + "]",
          std::string("version=IKEv2"), std::string("rekey_time=28800"),
          std::string("local-1 {id=member-tag eap_id=alice eap-type=EAP_MSCHAPV2"),
          "remote-1 {id=" + bed.serverAddress() + " class=public key", std::string("cacerts=[CN=Orbis Test CA"),
          std::string("remote-ts=[0.0.0.0/0 ::/0]")}) {
        EXPECT_NE(conns.output.find(expected), std::string::npos) << expected << "\n" << conns.output;
    }
    EXPECT_EQ(conns.output.find("first-id.test"), std::string::npos) << conns.output;
    EXPECT_EQ(conns.output.find("list-conn event", conns.output.find("list-conn event") + 1), std::string::npos);

    // Start: connecting, connected with a date; a ping crosses the tunnel.
    ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
    ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << bed.initiatorLog();
    EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
    EXPECT_EQ(client.manager->connection().connectedDate(), client.scheduler.now());
    EXPECT_TRUE(bed.ping());
    // charon lists no proposals; its log shows the ones it offered and agreed on.
    const auto log = bed.initiatorLog();
    EXPECT_NE(log.find("selected proposal: IKE:AES_GCM_16_256/PRF_HMAC_SHA2_384/MODP_3072"), std::string::npos) << log;
    EXPECT_NE(log.find("configured proposals: ESP:AES_CBC_256/HMAC_SHA2_256_128"), std::string::npos) << log;

    // Stop: disconnecting, disconnected; no tunnel left.
    client.statuses.clear();
    client.manager->connection().stopVPNTunnel();
    ASSERT_TRUE(client.waitFor(VpnStatus::disconnected));
    EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::disconnecting, VpnStatus::disconnected}));
    EXPECT_EQ(bed.swanctlInitiator({"--list-sas"}).output.find(kConnectionName), std::string::npos);

    // The password never reached a file: not the data folder, not charon's folder or logs.
    EXPECT_EQ(filesContaining(client.data_.path(), bed.options().password), std::vector<std::string>{});
    EXPECT_EQ(filesContaining(bed.initiatorDirectory(), bed.options().password), std::vector<std::string>{});
    struct stat st{};
    ASSERT_EQ(::stat((client.data_.path() / "VPNProfile" / "profile.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Remove: charon no longer has it, and the file is gone.
    std::optional<std::optional<VpnError>> removed;
    client.manager->removeFromPreferences([&](std::optional<VpnError> e) { removed = e; });
    client.manager->drain();
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, std::nullopt);
    EXPECT_EQ(bed.swanctlInitiator({"--list-conns"}).output.find(kConnectionName), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(client.data_.path() / "VPNProfile" / "profile.json"));
}

TEST_F(VpnProfileIntegration, FailedAuthenticationEndsDisconnectedWithConnectionFailed) {
    struct Case {
        const char* name;
        bool foreignCa;
        std::string clientPassword;
        const char* initiatorLogLine;
    };
    const std::vector<Case> cases = {
        {"wrong EAP password", false, "not-the-password", "EAP_MSCHAPV2 method failed"},
        {"gateway certificate from another CA", true, "s3cret", "no trusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IkeTestbed::Options options;
        options.responderCertificateFromForeignCa = c.foreignCa;
        IkeTestbed bed(options);
        Client client(bed, c.clientPassword);
        ASSERT_EQ(client.save(), std::nullopt);
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::disconnected));
        EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnected}));
        auto error = client.manager->connection().lastDisconnectError();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->numericCode(), 3);
        EXPECT_NE(bed.initiatorLog().find(c.initiatorLogLine), std::string::npos) << bed.initiatorLog();
        EXPECT_FALSE(bed.ping());
    }
}

TEST_F(VpnProfileIntegration, ConnectRuleBringsBackATunnelTheGatewayEndedIgnoreRuleDoesNot) {
    IkeTestbed bed;
    struct Case {
        const char* name;
        OnDemandRule::Action action;
        bool comesBack;
    };
    for (const auto& c : std::vector<Case>{{"connect rule", OnDemandRule::Action::connect, true},
                                           {"ignore rule", OnDemandRule::Action::ignore, false}}) {
        SCOPED_TRACE(c.name);
        Client client(bed, bed.options().password);
        ASSERT_EQ(client.save({{c.action}}), std::nullopt);
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << bed.initiatorLog();

        bed.terminateFromResponder();
        ASSERT_TRUE(client.waitFor(VpnStatus::disconnected));
        client.manager->drain();
        EXPECT_EQ(client.scheduler.pendingCount(), c.comesBack ? 1u : 0u);
        client.statuses.clear();
        client.scheduler.advance(VpnManager::kOnDemandDelay);
        if (c.comesBack) {
            ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << bed.initiatorLog();
            EXPECT_TRUE(bed.ping());
        } else {
            client.manager->drain();
            platform::testing::drainMainQueue();
            EXPECT_TRUE(client.statuses.empty());
            EXPECT_EQ(client.manager->connection().status(), VpnStatus::disconnected);
            EXPECT_FALSE(bed.ping());
        }
        client.manager->connection().stopVPNTunnel();
        client.manager->drain();
    }
}

// The application's way on an installed system: the relay (as the helper runs it, behind a
// listener) between the profile layer and charon; charon's events come back through it.
TEST_F(VpnProfileIntegration, ThroughTheRelay) {
    IkeTestbed bed;
    platform::testing::TemporaryDirectory run{"relay-run"};
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::ipc::Connection>> connections;
    auto relay = std::make_shared<IkeRelay>(
        std::make_shared<ViciCharonLink>(bed.initiatorSocket().string()),
        [&](uid_t owner, const std::string& selector, const nlohmann::json& args) {
            std::lock_guard lock(mutex);
            for (const auto& c : connections) {
                if (c->isValid() && c->peer().uid == owner) c->send(selector, args);
            }
        },
        "test.IkeRelayQueue");
    auto iface = std::make_shared<platform::ipc::Interface>("helper");
    relay->addEntries(*iface);
    platform::ipc::Listener listener({(run.path() / "helper.sock").string(), 0666, {}},
                                     [](const platform::ipc::PeerCredentials&) { return true; },
                                     [&](std::shared_ptr<platform::ipc::Connection> c) {
                                         c->setExportedInterface(iface);
                                         {
                                             std::lock_guard lock(mutex);
                                             connections.push_back(c);
                                         }
                                         c->resume();
                                     });
    listener.start();
    std::thread serving([&] { listener.run(); });

    {
        Client client(bed, bed.options().password, std::make_shared<RelayCharonLink>((run.path() / "helper.sock").string()));
        ASSERT_EQ(client.save({{OnDemandRule::Action::ignore}}), std::nullopt);
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << bed.initiatorLog();
        EXPECT_TRUE(bed.ping());
        EXPECT_EQ(relay->activeOwner(), ::geteuid());

        // The gateway ends the tunnel: charon's event reaches the application through the relay.
        client.statuses.clear();
        bed.terminateFromResponder();
        ASSERT_TRUE(client.waitFor(VpnStatus::disconnected));
        EXPECT_EQ(relay->activeOwner(), std::nullopt);
        client.manager->connection().stopVPNTunnel();
        client.manager->drain();
    }
    listener.stop();
    serving.join();
    relay->drain();
}


// The relay in the installed helper: the real helper, started with the initiator charon's socket,
// admits this process (signed like the helper) and relays the profile layer's calls to charon.
TEST_F(VpnProfileIntegration, TheHelperRelaysASignedCallersTunnel) {
    IkeTestbed bed;
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.startHelper();
    {
        Client client(bed, bed.options().password, std::make_shared<RelayCharonLink>(stack.socketPath().string()));
        ASSERT_EQ(client.save(), std::nullopt) << stack.helperLog();
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << bed.initiatorLog() << "\nhelper:\n" << stack.helperLog();
        EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
        EXPECT_TRUE(bed.ping());
        EXPECT_NE(bed.swanctlInitiator({"--list-sas"}).output.find(kConnectionName), std::string::npos);

        client.statuses.clear();
        client.manager->connection().stopVPNTunnel();
        ASSERT_TRUE(client.waitFor(VpnStatus::disconnected)) << stack.helperLog();
        EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::disconnecting, VpnStatus::disconnected}));
        EXPECT_EQ(bed.swanctlInitiator({"--list-sas"}).output.find(kConnectionName), std::string::npos);

        // Up again, then the gateway ends it: charon's event comes to the owner through the helper.
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << stack.helperLog();
        client.statuses.clear();
        bed.terminateFromResponder();
        ASSERT_TRUE(client.waitFor(VpnStatus::disconnected)) << stack.helperLog();
        EXPECT_FALSE(bed.ping());
        client.manager->connection().stopVPNTunnel();
        client.manager->drain();
    }
    // The helper kept the password nowhere: not in its folders, not in its log.
    EXPECT_EQ(filesContaining(stack.scratch(), bed.options().password), std::vector<std::string>{});
    EXPECT_EQ(stack.helperLog().find(bed.options().password), std::string::npos);
}

// What the helper refuses reaches charon in no form: the helper relays to a recording VICI server,
// which must see only the owner's own calls.
TEST_F(VpnProfileIntegration, TheHelperRefusesForeignCallersAndValuesBeforeCharon) {
    namespace relay = platform::vpnprofile::relay;
    using nlohmann::json;
    platform::testing::TemporaryDirectory charonDir{"fake-charon"};
    platform::vpnprofile::testing::FakeCharon charon(charonDir.path() / "charon.vici");
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(charon.socketPath());
    stack.startHelper();
    const auto signedClient = stack.installProgram(RELAY_CLIENT_PATH, "relay-client");
    const auto unsignedClient = stack.installProgram(RELAY_CLIENT_PATH, "relay-client-unsigned", false);
    const std::string owner = "1000", intruder = "2000";

    // Each call's answer as a line: "ok" or "error CODE" (3 bad arguments, 4 not permitted, 6 the
    // helper closed the connection).
    auto calls = [&](const std::filesystem::path& program, const std::string& uid,
                     const std::vector<std::pair<const char*, json>>& list) {
        std::vector<std::string> argv{program.string(), "--socket", stack.socketPath().string(), "--setuid", uid};
        for (const auto& [selector, args] : list) {
            argv.emplace_back(selector);
            argv.push_back(args.dump());
        }
        const auto r = runCommand(argv);
        EXPECT_TRUE(r.ok()) << r.output;
        return r.output;
    };
    const json load = {{relay::key::kServer, "10.201.0.1"},
                       {relay::key::kRemoteIdentifier, "10.201.0.1"},
                       {relay::key::kUsername, "alice"},
                       {relay::key::kIkeProposal, "aes256gcm16-prfsha384-modp3072"},
                       {relay::key::kEspProposal, "aes256-sha256"},
                       {relay::key::kIkeLifetimeMinutes, 480},
                       {relay::key::kTrustRoot, "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n"},
                       {relay::key::kUdpEncapsulation, 1}};
    const json start = {{relay::key::kUsername, "alice"}, {relay::key::kPassword, "s3cret"}};
    json otherName = load;
    otherName["connection"] = "another-connection";
    json hostName = load;
    hostName[relay::key::kServer] = "vpn.example.com";

    struct Case {
        const char* name;
        std::filesystem::path program;
        std::vector<std::pair<const char*, json>> calls;
        std::string answers;
    };
    const std::vector<Case> cases = {
        {"an unsigned caller", unsignedClient, {{relay::kLoadConnection, load}}, "error 6\n"},
        {"another connection name", signedClient, {{relay::kLoadConnection, otherName}}, "error 3\n"},
        {"a host name as server", signedClient, {{relay::kLoadConnection, hostName}}, "error 3\n"},
        {"a start of nothing loaded", signedClient, {{relay::kStart, start}}, "error 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calls(c.program, owner, c.calls), c.answers);
    }
    EXPECT_NE(stack.helperLog().find("shouldAcceptNewConnection codesign validation failed with error"),
              std::string::npos)
        << stack.helperLog();

    // The owner's load and start go through, and are the first commands charon sees.
    EXPECT_EQ(calls(signedClient, owner, {{relay::kLoadConnection, load}, {relay::kStart, start}}), "ok\nok\n");
    const std::vector<std::string> ownerStart{"load-conn", "load-shared", "initiate"};
    ASSERT_TRUE(charon.waitForCommands(ownerStart.size()));
    EXPECT_EQ(charon.commandNames(), ownerStart);

    // Another uid may not stop, unload, replace or restart the owner's connection.
    EXPECT_EQ(calls(signedClient, intruder,
                    {{relay::kStop, json::object()},
                     {relay::kUnloadConnection, json::object()},
                     {relay::kLoadConnection, load},
                     {relay::kStart, start}}),
              "error 4\nerror 4\nerror 4\nerror 4\n");
    // The owner's stop is what charon sees next: nothing of the other uid's was sent in between.
    EXPECT_EQ(calls(signedClient, owner, {{relay::kStop, json::object()}}), "ok\n");
    ASSERT_TRUE(charon.waitForCommands(ownerStart.size() + 2));
    EXPECT_EQ(charon.commandNames(),
              (std::vector<std::string>{"load-conn", "load-shared", "initiate", "terminate", "unload-shared"}));

    // A connection still running when the helper stops ends with it.
    charon.clear();
    EXPECT_EQ(calls(signedClient, owner, {{relay::kStart, start}}), "ok\n");
    stack.stopHelper();
    EXPECT_EQ(charon.commandNames(),
              (std::vector<std::string>{"load-shared", "initiate", "terminate", "unload-shared"}));
}

}  // namespace
