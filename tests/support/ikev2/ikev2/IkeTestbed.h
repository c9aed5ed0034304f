#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakebackend/TestPki.h"
#include "netns/NetworkNamespace.h"

namespace orbis::testsupport {

// An IKEv2 gateway and a client machine for tests and benchmarks:
//  - a NamespacePair; the left namespace is the gateway, which also owns protectedAddress() on its
//    loopback device (the network behind the tunnel), the right one is the client;
//  - a responder charon in the left namespace: certificate authentication with a certificate for
//    its address (from fakebackend::TestPki, or from another CA when asked), EAP-MSCHAPv2 for one
//    user, virtual IPs from 10.202.0.0/24, the protected /24 as its traffic selector;
//  - an initiator charon in the right namespace with nothing loaded: the code under test loads its
//    connection over the initiator's VICI socket.
// Each charon has its own strongswan.conf with an explicit plugin list (kernel-libipsec: this
// kernel has no ESP; no resolve plugin, which would rewrite the host's resolver), its own VICI
// socket and log file. Everything is stopped and removed with the object.
class IkeTestbed {
public:
    struct Options {
        std::string username = "alice";
        std::string password = "s3cret";  // the responder's EAP secret for `username`
        bool responderCertificateFromForeignCa = false;
        unsigned subnetIndex = 40;
        // A second gateway address (secondServerAddress()) on the responder, in its certificate,
        // with a connection of its own whose identity is that address: a second server.
        bool secondServer = false;
        // An identity the responder also answers as (a DNS name in its certificate, and a
        // connection whose local identity it is, on each gateway address), for clients that name
        // the gateway by it.
        std::optional<std::string> alternativeIdentity;
        // A pair to use instead of one of its own (it must outlive the testbed), for a gateway
        // that also runs other servers; `subnetIndex` is then unused.
        NamespacePair* pair = nullptr;
        // A CA to issue the gateway's certificate from instead of one of its own (it must outlive
        // the testbed), so that other servers of the same gateway chain to the same root.
        fakebackend::TestPki* pki = nullptr;
        // How often the initiator sends a request again before it gives up on the gateway (charon's
        // own default when none: five times, over minutes); each wait about a second.
        std::optional<unsigned> initiatorRetransmitTries;
    };

    explicit IkeTestbed(Options options);
    IkeTestbed() : IkeTestbed(Options{}) {}
    ~IkeTestbed();
    IkeTestbed(const IkeTestbed&) = delete;
    IkeTestbed& operator=(const IkeTestbed&) = delete;

    NamespacePair& pair() { return *pair_; }
    const Options& options() const { return options_; }
    // The gateway's address (the IKE peer and its certificate's IP name).
    const std::string& serverAddress() const { return pair_->leftAddress(); }
    static std::string protectedAddress() { return "10.203.0.1"; }
    // With Options::secondServer: the second gateway address, routed from the client.
    std::string secondServerAddress() const;
    // The CA the client trusts (the gateway's own unless it was made by the foreign CA).
    std::string trustRootPem() const;

    std::filesystem::path initiatorSocket() const { return initiatorDir_.path() / "charon.vici"; }
    std::filesystem::path responderSocket() const { return responderDir_.path() / "charon.vici"; }
    // The initiator's folder: its strongswan.conf, log and output.
    const std::filesystem::path& initiatorDirectory() const { return initiatorDir_.path(); }
    std::string initiatorLog() const;
    std::string responderLog() const;

    // swanctl against one charon: `swanctl <args…> --uri unix://<socket>`.
    CommandResult swanctlInitiator(const std::vector<std::string>& args) const;
    CommandResult swanctlResponder(const std::vector<std::string>& args) const;
    // One ping from the client namespace to protectedAddress(); true when it was answered.
    bool ping();
    // The gateway ends every client's IKE_SA (as when it restarts or drops the member).
    void terminateFromResponder() const;
    // Stops and resumes the responder charon (SIGSTOP, SIGCONT): while stopped it answers nothing,
    // and the client's packets wait in its socket.
    void pauseResponder() const;
    void resumeResponder() const;
    // Kills the initiator charon (SIGKILL) and starts it again with nothing loaded, as after a
    // crash or a restart of the system's charon; returns once it listens again.
    void restartInitiator();
    // A swanctl.conf (and ca.pem) in `directory` for the initiator that describes the same
    // connection as the application's, for comparisons: load it with
    // swanctlInitiator({"--load-all", "--noprompt", "--file", <directory>/swanctl.conf}). Its secrets
    // section holds the EAP password, so keep `directory` out of the initiator's folder.
    void writeInitiatorSwanctlConf(const std::filesystem::path& directory, const std::string& connectionName) const;

private:
    void writeStrongswanConf(const std::filesystem::path& dir, bool responder) const;
    std::unique_ptr<BackgroundProcess> startCharon(const NetworkNamespace& ns, const std::filesystem::path& dir) const;

    Options options_;
    std::unique_ptr<NamespacePair> ownPair_;
    NamespacePair* pair_;
    TemporaryDirectory pkiDir_{"ike-pki"};
    TemporaryDirectory foreignPkiDir_{"ike-pki2"};
    TemporaryDirectory responderDir_{"ike-resp"};
    TemporaryDirectory initiatorDir_{"ike-init"};
    std::unique_ptr<fakebackend::TestPki> pki_;
    std::unique_ptr<fakebackend::TestPki> foreignPki_;
    std::unique_ptr<BackgroundProcess> responder_;
    std::unique_ptr<BackgroundProcess> initiator_;
};

}  // namespace orbis::testsupport
