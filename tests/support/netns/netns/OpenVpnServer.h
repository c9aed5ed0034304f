#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "netns/NetworkNamespace.h"
#include "netns/TestPki.h"

namespace orbis::testsupport {

// An openvpn server (tun, topology subnet, 10.8.0.0/24) running inside a namespace of the test,
// with username/password checked by auth-user-pass-verify via-file against the expected values.
class OpenVpnServer {
public:
    enum class Protocol { udp, tcp };

    struct Options {
        Protocol protocol = Protocol::udp;
        std::string listenAddress;            // an address of the namespace (NamespacePair::leftAddress())
        unsigned port = 1194;
        // The first three octets of the server's /24 (its own tunnel address is <network>.1).
        std::string network = "10.8.0";
        std::vector<std::string> dnsServers;  // each pushed as "dhcp-option DNS <address>", in order
        std::vector<std::string> extraPush;   // further push options, e.g. "dhcp-option DOMAIN corp.example"
        std::string username = "alice";
        std::string password = "s3cret";
        std::vector<std::string> extraConfig; // further server directives, one per line
        // The control-channel key: tls-crypt, or tls-auth with key direction 0 (clients use 1)
        // for clients whose configuration carries a tls-auth block. Both use TestPki::tlsCryptKey().
        enum class ControlChannel { tlsCrypt, tlsAuth };
        ControlChannel controlChannel = ControlChannel::tlsCrypt;
    };

    // Writes the configuration and the verify script and starts openvpn; returns once the server
    // reports "Initialization Sequence Completed". Throws with the server's log when it does not.
    OpenVpnServer(const NetworkNamespace& ns, const TestPki& pki, Options options);
    ~OpenVpnServer();
    OpenVpnServer(const OpenVpnServer&) = delete;
    OpenVpnServer& operator=(const OpenVpnServer&) = delete;

    // Stops openvpn (SIGTERM) and waits for it; called by the destructor when still running.
    void stop();
    // Starts openvpn again with the same configuration after it ended (stopped, or killed under
    // its clients), in the namespace given at construction, which must still exist; returns once it
    // reports "Initialization Sequence Completed" and throws with its log when it does not.
    // Nothing when it runs.
    void start();
    bool running();
    std::string log() const;
    const Options& options() const { return options_; }
    const std::filesystem::path& directory() const { return dir_.path(); }
    // The tunnel address of the server ("10.8.0.1").
    static std::string tunnelAddress() { return "10.8.0.1"; }
    // The tunnel address of this server (<network>.1).
    std::string ownTunnelAddress() const { return options_.network + ".1"; }

    // A client configuration that reaches this server (tun, same protocol, the test PKI, tls-crypt,
    // remote-cert-tls server, auth-user-pass). With `credentialsFile` the client reads the user name
    // and password from that file; without it the client asks (for example over management).
    std::string clientConfig(const std::filesystem::path* credentialsFile = nullptr) const;
    // Writes the expected user name and password to `file` (0600) in the form auth-user-pass reads.
    void writeCredentials(const std::filesystem::path& file) const;

private:
    const NetworkNamespace& ns_;
    const TestPki& pki_;
    Options options_;
    TemporaryDirectory dir_{"ovpn-server"};
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace orbis::testsupport
