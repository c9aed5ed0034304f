#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include "fakebackend/TestPki.h"

#include "ikev2/IkeTestbed.h"
#include "openvpnstack/RealHelperStack.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "ipc/Listener.h"
#include "paths/StandardPaths.h"
#include "vpnprofile/IkeRelay.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/RelayInterface.h"
#include "vpnprofile/TrustRoots.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/ViciSocket.h"
#include "vpnprofile/VpnManager.h"
#include "vpnprofile/testing/FakeCharon.h"

namespace {

using namespace orbis::testsupport;
using namespace platform::vpnprofile;
namespace vici = platform::vpnprofile::vici;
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

// What of ours charon holds: each SA by name with its state and gateway, each connection, each secret.
struct OursInCharon {
    std::map<std::string, std::pair<std::string, std::string>> sas;  // name → (state, remote host)
    std::vector<std::string> connections;
    std::vector<std::string> secrets;
    bool empty() const { return sas.empty() && connections.empty() && secrets.empty(); }
};

OursInCharon oursIn(const std::filesystem::path& socket) {
    OursInCharon ours;
    vici::ViciSocket vici(socket.string());
    vici.registerEvent("list-sa");
    vici.request("list-sas", {}, [&](const vici::Packet& p) {
        for (const auto& e : p.message.entries()) {
            if (e.kind == vici::Message::Entry::Kind::section && isOurConnectionName(e.key)) {
                ours.sas[e.key] = {e.section.front().text("state"), e.section.front().text("remote-host")};
            }
        }
    });
    const auto connAnswer = vici.request("get-conns");
    if (const auto* conns = connAnswer.list("conns")) {
        for (const auto& c : *conns) {
            if (isOurConnectionName(c)) ours.connections.push_back(c);
        }
    }
    const auto keyAnswer = vici.request("get-shared");
    if (const auto* keys = keyAnswer.list("keys")) {
        for (const auto& k : *keys) {
            if (isOurConnectionName(k)) ours.secrets.push_back(k);
        }
    }
    return ours;
}

std::string describe(const OursInCharon& ours) {
    std::string text;
    for (const auto& [name, sa] : ours.sas) text += "SA " + name + " " + sa.first + " " + sa.second + "\n";
    for (const auto& c : ours.connections) text += "connection " + c + "\n";
    for (const auto& k : ours.secrets) text += "secret " + k + "\n";
    return text;
}

// relay_test_client as `uid`, signed like the helper: one line per call ("ok", "error CODE").
std::string relayCalls(RealHelperStack& stack, const std::filesystem::path& program, uid_t uid,
                       const std::vector<std::pair<const char*, nlohmann::json>>& list,
                       std::vector<std::string> options = {}) {
    std::vector<std::string> argv{program.string(), "--socket", stack.socketPath().string(), "--setuid",
                                  std::to_string(uid)};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const auto& [selector, args] : list) {
        argv.emplace_back(selector);
        argv.push_back(args.dump());
    }
    const auto r = runCommand(argv);
    EXPECT_TRUE(r.ok()) << r.output;
    return r.output;
}

nlohmann::json loadArgs(const std::string& server, const std::string& root, const std::string& tag = "member-tag") {
    namespace K = relay::key;
    return {{K::kServer, server},
            {K::kRemoteIdentifier, server},
            {K::kLocalIdentifier, tag},
            {K::kUsername, "alice"},
            {K::kIkeProposal, "aes256gcm16-prfsha384-modp3072"},
            {K::kEspProposal, "aes256-sha256"},
            {K::kIkeLifetimeMinutes, 480},
            {K::kTrustRoot, root},
            {K::kUdpEncapsulation, 1}};
}

const nlohmann::json kStartArgs = {{relay::key::kUsername, "alice"}, {relay::key::kPassword, "s3cret"}};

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
        bed.initiatorSocket().string(),
        [&](uid_t owner, const std::string& selector, const nlohmann::json& args) {
            std::lock_guard lock(mutex);
            for (const auto& c : connections) {
                if (c->isValid() && c->peer().uid == owner) c->send(selector, args);
            }
        },
        "test.IkeRelayQueue");
    relay->setTrustRoots(TrustRoots::fromPem({bed.trustRootPem()}));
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
        relay->drain();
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
    stack.setIkeTrustRoots({bed.trustRootPem()});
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
    using nlohmann::json;
    platform::testing::TemporaryDirectory charonDir{"fake-charon"};
    platform::vpnprofile::testing::FakeCharon charon(charonDir.path() / "charon.vici");
    platform::testing::TemporaryDirectory pkiDir{"relay-roots"};
    fakebackend::TestPki trusted(pkiDir.path() / "trusted"), foreign(pkiDir.path() / "foreign");
    const auto trustedRoot = platform::paths::readFile(trusted.caCertificateFile()).value();
    const auto foreignRoot = platform::paths::readFile(foreign.caCertificateFile()).value();
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(charon.socketPath());
    stack.setIkeTrustRoots({trustedRoot});
    stack.startHelper();
    charon.clear();  // what the helper ended at its start
    const auto signedClient = stack.installProgram(RELAY_CLIENT_PATH, "relay-client");
    const auto unsignedClient = stack.installProgram(RELAY_CLIENT_PATH, "relay-client-unsigned", false);
    const uid_t owner = 1000, intruder = 2000;

    const json load = loadArgs("10.201.0.1", trustedRoot);
    json otherName = load;
    otherName["connection"] = "another-connection";
    json hostName = load;
    hostName[relay::key::kServer] = "vpn.example.com";
    json foreignRootLoad = load;
    foreignRootLoad[relay::key::kTrustRoot] = foreignRoot;

    // Each call's answer: "ok" or "error CODE" (3 bad arguments, 4 not permitted, 6 the helper
    // closed the connection).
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
        {"a trust root not in the helper's configuration", signedClient, {{relay::kLoadConnection, foreignRootLoad}},
         "error 3\n"},
        {"a start of nothing loaded", signedClient, {{relay::kStart, kStartArgs}}, "error 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relayCalls(stack, c.program, owner, c.calls), c.answers);
    }
    EXPECT_EQ(charon.commandNames(), std::vector<std::string>{});
    const auto log = stack.helperLog();
    EXPECT_NE(log.find("shouldAcceptNewConnection codesign validation failed with error"), std::string::npos) << log;
    // Each relay action is in the log with the caller, the server and the outcome; no secret is.
    EXPECT_NE(log.find("IKEv2 load by uid 1000 (pid "), std::string::npos) << log;
    EXPECT_NE(log.find("server 10.201.0.1: refused, the trust root is not one of the helper's IKEv2 roots"),
              std::string::npos)
        << log;

    // The owner's load and start go through; charon gets the helper's copy of the root.
    EXPECT_EQ(relayCalls(stack, signedClient, owner, {{relay::kLoadConnection, load}, {relay::kStart, kStartArgs}}),
              "ok\nok\n");
    const std::vector<std::string> ownerStart{"load-conn", "terminate", "unload-shared", "load-conn", "load-shared",
                                              "initiate"};
    ASSERT_TRUE(charon.waitForCommands(ownerStart.size()));
    EXPECT_EQ(charon.commandNames(), ownerStart);
    const auto commands = charon.commands();
    const auto* conn = commands[0].message.section(relayConnectionName(owner));
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(*conn->section("remote")->list("cacerts"), std::vector<std::string>{*TrustRoots::fromPem({trustedRoot}).match(trustedRoot)});
    const auto startLog = stack.helperLog();
    EXPECT_NE(startLog.find("IKEv2 start by uid 1000 (pid "), std::string::npos) << startLog;
    EXPECT_NE(startLog.find(", server 10.201.0.1: done"), std::string::npos) << startLog;
    EXPECT_EQ(startLog.find(kStartArgs[relay::key::kPassword].get<std::string>()), std::string::npos);

    // Another uid may not stop, unload, replace or restart the owner's connection.
    EXPECT_EQ(relayCalls(stack, signedClient, intruder,
                         {{relay::kStop, json::object()},
                          {relay::kUnloadConnection, json::object()},
                          {relay::kLoadConnection, load},
                          {relay::kStart, kStartArgs}}),
              "error 4\nerror 4\nerror 4\nerror 4\n");
    // The owner's stop is what charon sees next: nothing of the other uid's was sent in between.
    EXPECT_EQ(relayCalls(stack, signedClient, owner, {{relay::kStop, json::object()}}), "ok\n");
    ASSERT_TRUE(charon.waitForCommands(ownerStart.size() + 2));
    auto expected = ownerStart;
    expected.insert(expected.end(), {"terminate", "unload-shared"});
    EXPECT_EQ(charon.commandNames(), expected);

    // A connection still running when the helper stops ends with it.
    charon.clear();
    EXPECT_EQ(relayCalls(stack, signedClient, owner, {{relay::kStart, kStartArgs}}), "ok\n");
    stack.stopHelper();
    const auto names = charon.commandNames();
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.begin() + 8),
              (std::vector<std::string>{"terminate", "unload-shared", "unload-conn"}));
}

// Two users' loads and starts, sent at the same time over and over: every start runs on its own
// caller's settings (its own connection in charon, to its own gateway), never on the other's.
TEST_F(VpnProfileIntegration, InterleavedLoadsAndStartsOfTwoUsersEachRunOnTheirOwnSettings) {
    IkeTestbed::Options options;
    options.secondServer = true;
    IkeTestbed bed(options);
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.setIkeTrustRoots({bed.trustRootPem()});
    stack.startHelper();
    const auto client = stack.installProgram(RELAY_CLIENT_PATH, "relay-client");
    const std::map<uid_t, std::string> server{{1000, bed.serverAddress()}, {2000, bed.secondServerAddress()}};

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uid_t first = round % 2 == 0 ? 1000 : 2000, second = first == 1000 ? 2000 : 1000;
        auto run = [&](uid_t uid) {
            return std::async(std::launch::async, [&, uid] {
                return relayCalls(stack, client, uid,
                                  {{relay::kLoadConnection, loadArgs(server.at(uid), bed.trustRootPem())},
                                   {relay::kStart, kStartArgs}});
            });
        };
        auto a = run(first);
        auto b = run(second);
        const std::map<uid_t, std::string> answers{{first, a.get()}, {second, b.get()}};
        std::vector<uid_t> started;
        for (const auto& [uid, text] : answers) {
            if (text == "ok\nok\n") started.push_back(uid);
        }
        // One tunnel for the machine: one of them starts, the other is refused.
        ASSERT_EQ(started.size(), 1u) << answers.at(1000) << answers.at(2000);
        const uid_t owner = started.front();
        const auto ours = oursIn(bed.initiatorSocket());
        ASSERT_EQ(ours.sas.size(), 1u) << describe(ours) << stack.helperLog() << bed.initiatorLog();
        ASSERT_EQ(ours.sas.count(relayConnectionName(owner)), 1u) << describe(ours);
        EXPECT_EQ(ours.sas.at(relayConnectionName(owner)).second, server.at(owner)) << describe(ours);

        EXPECT_EQ(relayCalls(stack, client, owner, {{relay::kStop, nlohmann::json::object()}}), "ok\n");
        ASSERT_TRUE(pollUntil([&] { return oursIn(bed.initiatorSocket()).sas.empty(); }, 10s))
            << describe(oursIn(bed.initiatorSocket()));
    }
    EXPECT_EQ(stack.helperLog().find("s3cret"), std::string::npos);
}

// A tunnel always has an owner: the helper killed with SIGKILL leaves an SA that no one owns, and
// the next helper ends it (and the connection and secret) before it takes any caller; meanwhile
// another uid's stop does not end it.
TEST_F(VpnProfileIntegration, NoTunnelOutlivesItsOwnerOrEndsByAnotherUser) {
    IkeTestbed bed;
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.setIkeTrustRoots({bed.trustRootPem()});
    stack.startHelper();
    const auto client = stack.installProgram(RELAY_CLIENT_PATH, "relay-client");
    const auto name = relayConnectionName(1000);
    auto established = [&] {
        const auto ours = oursIn(bed.initiatorSocket());
        return ours.sas.count(name) == 1 && ours.sas.at(name).first == "ESTABLISHED";
    };

    EXPECT_EQ(relayCalls(stack, client, 1000,
                         {{relay::kLoadConnection, loadArgs(bed.serverAddress(), bed.trustRootPem())},
                          {relay::kStart, kStartArgs}}),
              "ok\nok\n");
    ASSERT_TRUE(pollUntil(established, 20s)) << describe(oursIn(bed.initiatorSocket())) << bed.initiatorLog();
    EXPECT_EQ(relayCalls(stack, client, 2000, {{relay::kStop, nlohmann::json::object()}}), "error 4\n");
    EXPECT_TRUE(established()) << describe(oursIn(bed.initiatorSocket()));

    stack.killHelper();
    ASSERT_TRUE(established()) << "the killed helper ended nothing";
    stack.startHelper();
    const auto ours = oursIn(bed.initiatorSocket());
    EXPECT_TRUE(ours.empty()) << describe(ours) << stack.helperLog();
    EXPECT_NE(stack.helperLog().find("IKEv2 relay ended a leftover SA " + name), std::string::npos) << stack.helperLog();
}

// A start the gateway never answers: a stop cuts it short at once, whatever charon's own limits;
// and when charon gives up by itself, nothing of the start stays in charon.
TEST_F(VpnProfileIntegration, AStartTheGatewayNeverAnswersEndsWithNothingLeft) {
    struct Case {
        const char* name;
        bool stopWhileConnecting;
    };
    for (const auto& c : std::vector<Case>{{"stopped while connecting", true}, {"given up by charon", false}}) {
        SCOPED_TRACE(c.name);
        IkeTestbed::Options options;
        options.initiatorRetransmitTries = c.stopWhileConnecting ? std::nullopt : std::optional<unsigned>(1);
        IkeTestbed bed(options);
        RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
        stack.setCharonSocket(bed.initiatorSocket());
        stack.setIkeTrustRoots({bed.trustRootPem()});
        stack.startHelper();
        bed.pauseResponder();
        {
            Client client(bed, bed.options().password, std::make_shared<RelayCharonLink>(stack.socketPath().string()));
            ASSERT_EQ(client.save(), std::nullopt) << stack.helperLog();
            ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
            ASSERT_TRUE(pollUntil(
                [&] {
                    const auto ours = oursIn(bed.initiatorSocket());
                    return !ours.sas.empty() && ours.sas.begin()->second.first == "CONNECTING";
                },
                10s));
            if (c.stopWhileConnecting) {
                client.manager->connection().stopVPNTunnel();
                // Well before charon's own limits (its retransmits take minutes): the stop does
                // not wait for the attempt.
                ASSERT_TRUE(client.waitFor(VpnStatus::disconnected, 10s)) << stack.helperLog();
                EXPECT_EQ(client.statuses, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnecting,
                                                                   VpnStatus::disconnected}));
                EXPECT_EQ(client.manager->connection().lastDisconnectError(), std::nullopt);
                const auto ours = oursIn(bed.initiatorSocket());
                EXPECT_TRUE(ours.sas.empty() && ours.secrets.empty()) << describe(ours);
            } else {
                ASSERT_TRUE(client.waitFor(VpnStatus::disconnected, 30s)) << stack.helperLog();
                const auto error = client.manager->connection().lastDisconnectError();
                ASSERT_TRUE(error.has_value());
                EXPECT_EQ(error->numericCode(), 3);
                // The helper tells the end once nothing of the start is left in charon.
                const auto ours = oursIn(bed.initiatorSocket());
                EXPECT_TRUE(ours.empty()) << describe(ours) << stack.helperLog();
            }
            client.manager->connection().stopVPNTunnel();
            client.manager->drain();
        }
        bed.resumeResponder();
    }
}

// The application killed while its tunnel runs, then started again: its next start, to the other
// gateway address, ends the tunnel it left before it connects; charon never holds two of ours.
TEST_F(VpnProfileIntegration, AStartAfterTheApplicationDiedEndsItsOldTunnelFirst) {
    IkeTestbed::Options options;
    options.secondServer = true;
    IkeTestbed bed(options);
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.setIkeTrustRoots({bed.trustRootPem()});
    stack.startHelper();
    const std::vector<std::string> servers{bed.serverAddress(), bed.secondServerAddress()};
    for (const auto& server : servers) {
        SCOPED_TRACE(server);
        // Each client goes without a stop, as a killed application does.
        Client client(bed, bed.options().password, std::make_shared<RelayCharonLink>(stack.socketPath().string()));
        client.server = server;
        ASSERT_EQ(client.save(), std::nullopt) << stack.helperLog();
        ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << stack.helperLog();
        const auto ours = oursIn(bed.initiatorSocket());
        ASSERT_EQ(ours.sas.size(), 1u) << describe(ours);
        EXPECT_EQ(ours.sas.begin()->second.second, server) << describe(ours);
        client.manager->drain();
    }
}

// charon restarted while the tunnel runs: the application sees the tunnel gone, its connect rule
// brings it back through the helper, and charon then holds one connection and one SA of ours.
TEST_F(VpnProfileIntegration, ARestartedCharonLosesTheTunnelAndTheConnectRuleBringsItBack) {
    IkeTestbed bed;
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.setIkeTrustRoots({bed.trustRootPem()});
    stack.startHelper();
    Client client(bed, bed.options().password, std::make_shared<RelayCharonLink>(stack.socketPath().string()));
    ASSERT_EQ(client.save({{OnDemandRule::Action::connect}}), std::nullopt) << stack.helperLog();
    ASSERT_EQ(client.manager->connection().startVPNTunnel(), std::nullopt);
    ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << stack.helperLog();

    client.statuses.clear();
    bed.restartInitiator();
    ASSERT_TRUE(client.waitFor(VpnStatus::disconnected)) << stack.helperLog();
    client.manager->drain();
    client.scheduler.advance(VpnManager::kOnDemandDelay);
    ASSERT_TRUE(client.waitFor(VpnStatus::connected)) << stack.helperLog() << bed.initiatorLog();
    EXPECT_TRUE(bed.ping());
    const auto ours = oursIn(bed.initiatorSocket());
    EXPECT_EQ(ours.connections, std::vector<std::string>{relayConnectionName(::geteuid())}) << describe(ours);
    EXPECT_EQ(ours.sas.size(), 1u) << describe(ours);
    client.manager->connection().stopVPNTunnel();
    client.manager->drain();
}

// The helper's settings decide whom the machine's IKEv2 traffic may go to: a settings file or a
// roots file anyone but root could have written, or one that does not say what it should, stops the
// helper at start.
TEST_F(VpnProfileIntegration, TheHelperRefusesAConfigurationItCannotTrust) {
    namespace fs = std::filesystem;
    platform::testing::TemporaryDirectory dir{"helper-config"};
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fakebackend::TestPki pki(dir.path() / "pki");
    const auto root = platform::paths::readFile(pki.caCertificateFile()).value();
    const auto leaf = platform::paths::readFile(pki.issueServerCertificate("gateway", {"10.0.0.1"}).certificateFile).value();
    constexpr auto kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::path settings = dir.path() / "helper.conf", roots = dir.path() / "roots.pem";
    const std::string namesRoots = "ikev2-trust-roots = " + roots.string() + "\n";
    struct File {
        std::string text;
        fs::perms mode = kReadable;
        bool link = false;
        bool missing = false;
    };
    struct Case {
        const char* name;
        File settings;
        File roots;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"settings writable by others", {namesRoots, kReadable | fs::perms::others_write}, {root},
         "must be a regular file of root's that only root may write"},
        {"settings writable by the group", {namesRoots, kReadable | fs::perms::group_write}, {root},
         "must be a regular file of root's that only root may write"},
        {"settings through a link", {namesRoots, kReadable, true}, {root}, settings.string() + ": Too many levels"},
        {"roots writable by others", {namesRoots}, {root, kReadable | fs::perms::others_write},
         roots.string() + ": must be a regular file of root's"},
        {"roots through a link", {namesRoots}, {root, kReadable, true}, roots.string() + ": Too many levels"},
        {"roots missing", {namesRoots}, {root, kReadable, false, true}, "does not exist"},
        {"roots not an absolute path", {"ikev2-trust-roots = roots.pem\n"}, {root}, "must be an absolute path"},
        {"roots not PEM", {namesRoots}, {"ikev2 root = yes\n"}, "holds something besides PEM certificates"},
        {"roots with a key", {namesRoots}, {root + "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"},
         "holds a PEM block that is no certificate"},
        {"a root that is no certificate", {namesRoots}, {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
         "IKEv2 trust root 1 is not one PEM certificate"},
        {"a root that is no CA", {namesRoots}, {root + leaf}, "IKEv2 trust root 2 is not a CA certificate"},
    };
    auto place = [&](const fs::path& path, const File& file) {
        const fs::path staged = path.string() + ".staged";
        fs::remove(path);
        fs::remove(staged);
        if (file.missing) return;
        std::ofstream(staged) << file.text;
        fs::permissions(staged, file.mode);
        if (file.link) {
            fs::create_symlink(staged, path);
        } else {
            fs::rename(staged, path);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place(settings, c.settings);
        place(roots, c.roots);
        const auto r = runCommand({HELPER_PATH, "--socket", (dir.path() / "helper.sock").string(), "--run-dir",
                                   (dir.path() / "run").string(), "--config", settings.string()});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.why), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir.path() / "helper.sock"));
    }
}

// One pending relay call per connection: a caller that pipelines thousands of calls is refused
// "busy" at once for all but one at a time, the helper does not grow with them, and another
// user's call is still answered.
TEST_F(VpnProfileIntegration, PipelinedCallsAreRefusedBusyAndOthersAreStillAnswered) {
    IkeTestbed bed;
    RealHelperStack stack(HELPER_PATH, DNS_TOOL_PATH);
    stack.setCharonSocket(bed.initiatorSocket());
    stack.setIkeTrustRoots({bed.trustRootPem()});
    stack.startHelper();
    const auto client = stack.installProgram(RELAY_CLIENT_PATH, "relay-client");
    auto rssKiB = [&] {
        std::ifstream status("/proc/" + std::to_string(stack.helperPid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1L;
    };
    const auto load = loadArgs(bed.serverAddress(), bed.trustRootPem());
    // Warm the helper's paths once, so that what grows afterwards is what the flood leaves.
    EXPECT_EQ(relayCalls(stack, client, 1000, {{relay::kLoadConnection, load}}), "ok\n");
    const long before = rssKiB();

    auto flood = std::async(std::launch::async, [&] {
        return relayCalls(stack, client, 1000, {{relay::kLoadConnection, load}}, {"--pipeline", "10000"});
    });
    EXPECT_EQ(relayCalls(stack, client, 2000, {{relay::kUnloadConnection, nlohmann::json::object()}}), "ok\n");
    const auto answers = flood.get();
    const long after = rssKiB();
    EXPECT_NE(answers.find("error 8 "), std::string::npos) << answers;
    EXPECT_NE(answers.find("ok "), std::string::npos) << answers;
    EXPECT_LT(after - before, 4 * 1024) << "RSS grew from " << before << " KiB to " << after << " KiB";
}

}  // namespace
