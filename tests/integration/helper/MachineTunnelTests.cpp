// The machine has one tunnel, OpenVPN or IKEv2, and it belongs to the uid that started it: the
// real helper, its relay to a real initiator charon (with a responder in a namespace pair), and
// callers of two operator uids.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OvpnBridgeKit/VPNConfigFile.h"
#include "ikev2/IkeTestbed.h"
#include "netns/Process.h"
#include "openvpnstack/RealHelperStack.h"
#include "testing/TestSupport.h"
#include "vpnprofile/RelayInterface.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnTypes.h"

namespace {

using namespace orbis::testsupport;
using nlohmann::json;
namespace fs = std::filesystem;
namespace relay = platform::vpnprofile::relay;
using namespace std::chrono_literals;

class MachineTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        bed_ = std::make_unique<IkeTestbed>();
        stack_ = std::make_unique<RealHelperStack>(HELPER_PATH, DNS_TOOL_PATH);
        stack_->setCharonSocket(bed_->initiatorSocket());
        stack_->setIkeTrustRoots({bed_->trustRootPem()});
        using namespace platform::vpnprofile;
        load_ = {{relay::key::kServer, bed_->serverAddress()},
                 {relay::key::kRemoteIdentifier, bed_->serverAddress()},
                 {relay::key::kLocalIdentifier, "member-tag"},
                 {relay::key::kUsername, bed_->options().username},
                 {relay::key::kIkeProposal, *ikeProposal({EncryptionAlgorithm::aes256Gcm, IntegrityAlgorithm::sha384,
                                                          DiffieHellmanGroup::group15, 480})},
                 {relay::key::kEspProposal, *espProposal({EncryptionAlgorithm::aes256, IntegrityAlgorithm::sha256,
                                                          DiffieHellmanGroup::group14, 1440})},
                 {relay::key::kIkeLifetimeMinutes, 480},
                 {relay::key::kTrustRoot, bed_->trustRootPem()},
                 {relay::key::kUdpEncapsulation, 1}};
        start_ = {{relay::key::kUsername, bed_->options().username}, {relay::key::kPassword, bed_->options().password}};
        stack_->startHelper();
        openvpnClient_ = stack_->installProgram(CLIENT_PATH, "helper-client");
        relayClient_ = stack_->installProgram(RELAY_CLIENT_PATH, "relay-client");
        fs::permissions(user_.path(), fs::perms::owner_all | fs::perms::others_exec);
    }
    void TearDown() override {
        if (stack_ && HasFailure()) std::cerr << "helper log:\n" << stack_->helperLog() << "\n";
        if (bed_ && HasFailure()) std::cerr << "initiator log:\n" << bed_->initiatorLog() << "\n";
    }

    // The relay calls' answers, one line each: "ok" or "error CODE".
    std::string relayCalls(const std::string& uid, const std::vector<std::pair<const char*, json>>& calls) {
        std::vector<std::string> argv{relayClient_.string(), "--socket", stack_->socketPath().string(), "--setuid", uid};
        for (const auto& [selector, args] : calls) {
            argv.emplace_back(selector);
            argv.push_back(args.dump());
        }
        return runCommand(argv).output;
    }
    CommandResult openvpnClient(const std::string& uid, std::vector<std::string> actions) {
        std::vector<std::string> argv{openvpnClient_.string(), "--socket", stack_->socketPath().string(), "--setuid", uid};
        argv.insert(argv.end(), actions.begin(), actions.end());
        return runCommand(argv, {}, 60s);
    }
    // The application's configuration file, owned by `uid`.
    std::string configOf(uid_t uid) {
        const fs::path file = user_.path() / ("config-" + std::to_string(uid) + ".ovpn");
        std::ofstream(file) << OvpnBridgeKit::VPNConfigFile::createConfigFile(
            stack_->request(OvpnBridgeKit::OpenVPNConnectionProtocol::udp, "tag"), stack_->environment().templateValues);
        EXPECT_EQ(::chown(file.c_str(), uid, uid), 0);
        return file.string();
    }
    fs::path pidfile() const { return stack_->scratch() / "private/openvpn.pid"; }
    // A connect is answered only when refused (4) or failed (5); the client's exit ends the call
    // otherwise (6).
    static bool refusedOrFailed(const std::string& output) {
        return output.find("error 4") != std::string::npos || output.find("error 5") != std::string::npos;
    }

    // Whether charon has an IKE SA of our connection.
    bool ikeSaUp() const {
        return bed_->swanctlInitiator({"--list-sas"}).output.find(platform::vpnprofile::kConnectionName) !=
               std::string::npos;
    }
    // Whether `uid`'s IKE SA is established with its child SA installed. A start is answered once
    // charon has begun; the tunnel comes up afterwards.
    bool tunnelUp(uid_t uid) const {
        const auto sas = bed_->swanctlInitiator({"--list-sas"}).output;
        const auto at = sas.find(platform::vpnprofile::relayConnectionName(uid) + ":");
        return at != std::string::npos && sas.find("ESTABLISHED", at) != std::string::npos &&
               sas.find("INSTALLED", at) != std::string::npos;
    }

    json load_, start_;
    std::unique_ptr<IkeTestbed> bed_;
    platform::testing::TemporaryDirectory user_{"machine-tunnel-user"};
    std::unique_ptr<RealHelperStack> stack_;
    fs::path openvpnClient_, relayClient_;
};

TEST_F(MachineTunnel, WhileOneUidsTunnelOfEitherKindExistsAnotherUidStartsNone) {
    // uid 1000's IKEv2 tunnel is up: another uid's OpenVPN connect is refused before openvpn starts.
    ASSERT_EQ(relayCalls("1000", {{relay::kLoadConnection, load_}, {relay::kStart, start_}}), "ok\nok\n");
    ASSERT_TRUE(pollUntil([&] { return tunnelUp(1000); }, 20s)) << bed_->initiatorLog();
    ASSERT_TRUE(bed_->ping());
    const std::string config2000 = configOf(2000);
    auto refused = openvpnClient("2000", {"connect", config2000, "bob", "x", "-", "wait-error", "query"});
    EXPECT_TRUE(refused.ok()) << refused.output;
    EXPECT_NE(refused.output.find("error 4 not permitted"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(pidfile()));
    EXPECT_TRUE(bed_->ping());
    // The owner itself may still start an OpenVPN tunnel beside it; it ends it again.
    auto own = openvpnClient("1000", {"connect", configOf(1000), "alice", "x", "-", "disconnect", "wait-state", "1"});
    EXPECT_TRUE(own.ok()) << own.output;
    EXPECT_FALSE(refusedOrFailed(own.output)) << own.output;

    // Once the IKEv2 tunnel has ended, the machine is free for the other uid.
    ASSERT_EQ(relayCalls("1000", {{relay::kStop, json::object()}}), "ok\n");
    EXPECT_FALSE(ikeSaUp());
    auto started = openvpnClient("2000", {"connect", config2000, "bob", "x", "-", "query"});
    ASSERT_TRUE(started.ok()) << started.output;
    EXPECT_FALSE(refusedOrFailed(started.output)) << started.output;
    ASSERT_TRUE(pollUntil([&] { return fs::exists(pidfile()); }, 20s)) << stack_->helperLog();

    // uid 2000's OpenVPN tunnel (still connecting: no server answers): uid 1000's IKEv2 start is
    // refused, and no SA comes up.
    EXPECT_EQ(relayCalls("1000", {{relay::kLoadConnection, load_}, {relay::kStart, start_}}), "ok\nerror 4\n");
    EXPECT_FALSE(ikeSaUp());
    EXPECT_FALSE(bed_->ping());

    // Root may act whatever the record says (each uid starts its own load).
    EXPECT_EQ(relayCalls("0", {{relay::kLoadConnection, load_}, {relay::kStart, start_}, {relay::kStop, json::object()}}),
              "ok\nok\nok\n");
    auto end = openvpnClient("2000", {"disconnect", "wait-state", "1"});
    EXPECT_TRUE(end.ok()) << end.output;
}

}  // namespace
