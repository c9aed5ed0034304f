#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/VPNManager.h"
#include "netns/NetworkNamespace.h"
#include "netns/OpenVpnServer.h"
#include "netns/TestPki.h"
#include "netns/UserDatabase.h"
#include "servicemanagement/testing/TestHelperInstaller.h"
#include "testing/TestSupport.h"

namespace orbis::testsupport {

// The real OpenVPN path around a test process that plays the application:
//  - a throwaway signing identity signs the calling executable (the helper admits only callers
//    signed like itself) and copies of the helper, openvpn, the DNS tool and the configuration reader;
//  - the helper runs in the right namespace of a pair, started by the test installer, with its
//    socket and run folder in throwaway folders; that namespace has its own resolv.conf (which
//    the DNS tool rewrites in place), its own /run (where the DNS tool keeps its store) and its
//    own user database, in which uids 1000, 2000 and 65534 are the helper's operators (users());
//  - an openvpn server for the configuration template (tls-auth, no client certificate) listens
//    on the left namespace.
// Only usable when namespaces are (ORBIS_SKIP_WITHOUT_NETNS); everything goes with the object.
class RealHelperStack {
  public:
    RealHelperStack(const std::filesystem::path& helperExecutable,
                    const std::filesystem::path& dnsToolExecutable);
    ~RealHelperStack();

    void startServer(OpenVpnServer::Protocol protocol);
    // Both servers at once, as a gateway offers them: UDP on 1194 with the tunnel 10.8.0.0/24 and
    // TCP on 8443 with 10.9.0.0/24, each pushing its own tunnel address as DNS server. server()
    // is then the UDP one.
    void startBothServers();
    // A further UDP server (port 1194) on `address`, which is added to the gateway side's loopback
    // and routed from the client side; its tunnel network is `network` ("10.10.0"). Lives as long
    // as the stack.
    OpenVpnServer& startExtraUdpServer(const std::string& address, const std::string& network);
    OpenVpnServer& server() { return *server_; }
    OpenVpnServer& server(OpenVpnServer::Protocol protocol) {
        return protocol == OpenVpnServer::Protocol::tcp && tcpServer_ ? *tcpServer_ : *server_;
    }
    NamespacePair& pair() { return pair_; }

    // A configuration for an openvpn client started by hand against the running server, with the
    // same control channel and data-channel options as the template's (credentials from a file).
    std::filesystem::path writeHandClientConfig();
    // openvpn started by hand as the helper starts it for `request`: the application's own
    // configuration file, the helper's command line without the management interface (the
    // credentials come from a file instead), the stack's DNS tool as up and down script; run with
    // handClientOptions().
    std::vector<std::string> handClientLikeTheHelper(const OvpnBridgeKit::OpenVPNConnectionConfig& request);
    // Where the helper's children run: the client namespace, with the stack's own /run.
    RunOptions handClientOptions();
    // The folder of the stack's programs (the helper, openvpn as "ovpn", the DNS tool, the configuration reader).
    const std::filesystem::path& programsFolder() const { return bin_.path(); }
    // A folder of the stack for logs and the like.
    const std::filesystem::path& scratch() const { return run_.path(); }

    // What the facade needs to reach this helper; installs through installer().
    OvpnBridgeKit::HelperClientEnvironment environment();
    const std::shared_ptr<platform::servicemanagement::testing::TestHelperInstaller>& installer() {
        return installer_;
    }
    OvpnBridgeKit::OpenVPNConnectionConfig request(OvpnBridgeKit::OpenVPNConnectionProtocol protocol,
                                                   const std::string& tag) const;

    // A copy of `program` in the stack's programs folder (readable and runnable by every user),
    // signed like the helper unless `signLikeHelper` is false; for callers other than this process.
    std::filesystem::path installProgram(const std::filesystem::path& program, const std::string& name,
                                         bool signLikeHelper = true);
    // The VICI socket the helper relays the IKEv2 connection to (its --charon-socket); for helpers
    // started after the call.
    void setCharonSocket(const std::filesystem::path& socket) { charonSocket_ = socket; }
    // The IKEv2 roots the helper's configuration names (none by default); for helpers started
    // after the call.
    void setIkeTrustRoots(std::vector<std::string> pems) { ikeTrustRoots_ = std::move(pems); }

    // Starts the helper (as the installer does) and returns once it listens; throws when it does not.
    void startHelper();
    // Ends the helper with `signal` (SIGKILL: as a crash or the OOM killer would) and waits for it.
    void stopHelper(int signal = 15);
    // Ends the helper with SIGKILL: it cleans up nothing.
    void killHelper();
    // The pid of the openvpn the helper runs now (its pidfile); -1 when there is none.
    pid_t openvpnPid();
    bool helperRunning();
    // The running helper's process id.
    pid_t helperPid() const { return helperProcess_ ? helperProcess_->pid() : -1; }
    std::string helperLog();
    // The client namespace's resolver file.
    std::string resolvConf() { return pair_.right().readEtcFile("resolv.conf"); }
    static constexpr const char* kInitialResolvConf = "nameserver 192.0.2.53\n";
    const std::filesystem::path& socketPath() const { return socket_; }
    // The helper's user database (its operator group); write it again to change who is an operator.
    UserDatabase& users() { return users_; }
    static inline const std::vector<uid_t> kOperators{1000, 2000, 65534};

  private:
    NamespacePair pair_;
    UserDatabase users_{pair_.right(), "orbis-test-operators"};
    TestPki pki_;
    platform::testing::TemporaryHome home_;
    TemporaryDirectory bin_{"stack-bin"};
    TemporaryDirectory run_{"stack-run"};
    TemporaryDirectory namespaceRun_{"stack-netns-run"};
    std::filesystem::path helper_;
    std::filesystem::path socket_;
    std::filesystem::path charonSocket_;
    std::vector<std::string> ikeTrustRoots_;
    std::function<void(const std::filesystem::path&)> sign_;
    std::unique_ptr<BackgroundProcess> helperProcess_;
    std::unique_ptr<OpenVpnServer> server_;
    std::unique_ptr<OpenVpnServer> tcpServer_;  // with startBothServers()
    std::vector<std::unique_ptr<OpenVpnServer>> extraServers_;
    std::shared_ptr<platform::servicemanagement::testing::TestHelperInstaller> installer_;
};

}  // namespace orbis::testsupport
