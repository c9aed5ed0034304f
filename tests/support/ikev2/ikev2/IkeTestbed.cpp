/*
 * Sets up a pair of strongSwan daemons in two connected network namespaces: the responder
 * (gateway) on the left, the initiator (client) on the right. The constructor prepares addresses
 * and certificates, writes the configuration files, starts both daemons and then loads the
 * responder's connections over its VICI socket. Each daemon has its own directory holding its
 * strongswan.conf, log and socket, and the helpers find a daemon through those paths. The other
 * methods run swanctl against one side, pause or restart a daemon, or write a matching client
 * configuration.
 */
#include "ikev2/IkeTestbed.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orbis::testsupport {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out.close();
    // The files can contain the EAP password, so just the owner may read them.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A missing file gives an empty string instead of an error, so a log can be requested before the
// daemon has created it.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A quote or line break could end the value early and a backslash would start an escape, changing
// the configuration around it. Empty values are refused as well.
void requireConfigSafe(const std::string& value, const char* what) {
    // Every value ends up inside a quoted swanctl.conf value.
    if (value.empty() || value.find_first_of("\r\n\"\\{}") != std::string::npos) {
        throw std::invalid_argument(std::string("unsuitable ") + what);
    }
}

// Both daemons load this same list. kernel-libipsec handles ESP in user space through a TUN
// device, so the tunnels do not depend on the kernel's IPsec stack.
constexpr const char* kPlugins =
    "random nonce openssl pem pkcs1 pkcs8 x509 revocation constraints pubkey sha1 sha2 hmac kdf gmp aes gcm "
    "kernel-libipsec kernel-netlink socket-default vici updown eap-identity eap-mschapv2 attr";

}  // namespace

// Uses the caller's namespace pair if one is given, otherwise creates its own. A borrowed pair,
// like a borrowed PKI, must outlive this object, which keeps plain pointers to them.
IkeTestbed::IkeTestbed(Options options)
    : options_(std::move(options)),
      ownPair_(options_.pair ? nullptr : std::make_unique<NamespacePair>(options_.subnetIndex)),
      pair_(options_.pair ? options_.pair : ownPair_.get()) {
    requireConfigSafe(options_.username, "user name");
    requireConfigSafe(options_.password, "password");
    pair_->left().runOrThrow({"ip", "addr", "add", protectedAddress() + "/32", "dev", "lo"});

    if (!options_.pki) pki_ = std::make_unique<fakebackend::TestPki>(pkiDir_.path());
    fakebackend::TestPki* issuer = options_.pki ? options_.pki : pki_.get();
    // The gateway certificate then comes from a second CA, while trustRootPem() still returns the
    // first one. A client that trusts that root therefore cannot build a chain to the gateway.
    if (options_.responderCertificateFromForeignCa) {
        foreignPki_ = std::make_unique<fakebackend::TestPki>(foreignPkiDir_.path());
        issuer = foreignPki_.get();
    }
    std::vector<std::string> gatewayAddresses{serverAddress()};
    std::vector<std::string> gatewayNames;
    if (options_.secondServer) {
        gatewayAddresses.push_back(secondServerAddress());
        pair_->left().runOrThrow({"ip", "addr", "add", secondServerAddress() + "/32", "dev", "lo"});
        // The second address sits on the responder's loopback device, outside the link's subnet,
        // so the initiator needs a route through the first address to reach it.
        pair_->right().runOrThrow({"ip", "route", "add", secondServerAddress() + "/32", "via", serverAddress()});
    }
    if (options_.alternativeIdentity) {
        requireConfigSafe(*options_.alternativeIdentity, "identity");
        gatewayNames.push_back(*options_.alternativeIdentity);
    }
    // One certificate covers all the gateway's identities: its addresses become IP entries and the
    // alternative identity a DNS entry in the subject alternative name. An identity missing there
    // could not be confirmed by the certificate.
    const auto gateway = issuer->issueServerCertificate("gateway", gatewayAddresses, gatewayNames);

    // The responder: its certificate, key and the one road-warrior connection.
    const auto& r = responderDir_.path();
    for (const char* sub : {"swanctl", "swanctl/x509", "swanctl/x509ca", "swanctl/private"}) std::filesystem::create_directories(r / sub);
    std::filesystem::copy_file(gateway.certificateFile, r / "swanctl/x509/gateway.pem");
    std::filesystem::copy_file(gateway.privateKeyFile, r / "swanctl/private/gateway.pem");
    std::filesystem::copy_file(issuer->caCertificateFile(), r / "swanctl/x509ca/ca.pem");
    // One road-warrior connection per identity the gateway answers as.
    auto connection = [&](const std::string& name, const std::string& address, const std::string& id) {
        // `name` serves for both the connection and its child. `encap = yes` forces UDP
        // encapsulation, which kernel-libipsec needs because it does not process plain ESP.
        // `eap_id = %any` makes the responder ask the client for its EAP identity.
        return "  " + name + " {\n"
               "    version = 2\n"
               "    local_addrs = " + address + "\n"
               "    pools = rwpool\n"
               "    encap = yes\n"
               "    send_certreq = no\n"
               "    send_cert = always\n"
               "    proposals = aes256gcm16-prfsha384-modp3072,default\n"
               "    local { auth = pubkey\n certs = gateway.pem\n id = " + id + " }\n"
               "    remote { auth = eap-mschapv2\n eap_id = %any }\n"
               "    children { " + name + " { local_ts = 10.203.0.0/24\n esp_proposals = aes256-sha256,default } }\n"
               "  }\n";
    };
    std::string connections = connection("rw", serverAddress(), serverAddress());
    if (options_.secondServer) connections += connection("rw2", secondServerAddress(), secondServerAddress());
    if (options_.alternativeIdentity) {
        // rw3 and rw4 repeat the two addresses under the alternative identity, so the responder
        // can choose a connection by the identity the client asks for. That value is free text and
        // is therefore quoted, unlike the addresses.
        connections += connection("rw3", serverAddress(), "\"" + *options_.alternativeIdentity + "\"");
        if (options_.secondServer) {
            connections += connection("rw4", secondServerAddress(), "\"" + *options_.alternativeIdentity + "\"");
        }
    }
    writeFile(r / "swanctl/swanctl.conf",
              "connections {\n" + connections + "}\n"
              "pools { rwpool { addrs = 10.202.0.0/24 } }\n"
              "secrets { eap-user { id = \"" + options_.username + "\"\n secret = \"" + options_.password + "\" } }\n");
    // Both files must exist before the daemons start, because STRONGSWAN_CONF points to them.
    writeStrongswanConf(r, true);
    writeStrongswanConf(initiatorDir_.path(), false);

    responder_ = startCharon(pair_->left(), r);
    initiator_ = startCharon(pair_->right(), initiatorDir_.path());
    // The daemon does not read swanctl.conf itself; swanctl sends the contents over VICI. This
    // works right away because startCharon() returns after the socket has appeared.
    auto loaded = swanctlResponder({"--load-all", "--noprompt"});
    if (!loaded.ok()) throw std::runtime_error("the responder did not load its configuration:\n" + loaded.output);
}

IkeTestbed::~IkeTestbed() {
    // The initiator goes first, so the responder is still running while the client shuts down.
    if (initiator_) initiator_->stop();
    if (responder_) responder_->stop();
}

void IkeTestbed::writeStrongswanConf(const std::filesystem::path& dir, bool responder) const {
    std::string conf;
    conf += "charon-systemd {\n";
    conf += std::string("  load = ") + kPlugins + "\n";
    conf += "  plugins {\n";
    // Network namespaces do not separate socket paths in the file system, so each daemon needs a
    // path of its own.
    conf += "    vici { socket = unix://" + (dir / "charon.vici").string() + " }\n";
    // EAP-MSCHAPv2 relies on MD4 and DES, which OpenSSL 3 offers only in its legacy provider.
    conf += "    openssl { load_legacy = yes }\n";
    conf += "  }\n";
    conf += "  journal { default = -1 }\n";
    // A base of 1.0 keeps every wait at one second instead of growing. With 3 tries the initiator
    // gives up after about 4 seconds: one wait after the first send and one after each
    // retransmission.
    if (!responder && options_.initiatorRetransmitTries) {
        conf += "  retransmit_tries = " + std::to_string(*options_.initiatorRetransmitTries) + "\n";
        conf += "  retransmit_timeout = 1.0\n";
        conf += "  retransmit_base = 1.0\n";
    }
    // Flushing each line lets initiatorLog() and responderLog() see current entries while the
    // daemon is running.
    conf += "  filelog { log { path = " + (dir / "charon.log").string() +
            "\n time_format = %T\n flush_line = yes\n ike_name = yes\n default = 1\n ike = 2\n cfg = 2\n " +
            (responder ? "" : "lib = 2\n ") + "} }\n";
    conf += "}\n";
    conf += "swanctl { load = pem pkcs1 pkcs8 x509 revocation constraints pubkey openssl random }\n";
    writeFile(dir / "strongswan.conf", conf);
}

std::unique_ptr<BackgroundProcess> IkeTestbed::startCharon(const NetworkNamespace& ns,
                                                           const std::filesystem::path& dir) const {
    RunOptions run;
    run.environment = {"STRONGSWAN_CONF=" + (dir / "strongswan.conf").string()};
    auto process = ns.start({"/usr/sbin/charon-systemd"}, dir / "stdout.log", run);
    const auto socket = dir / "charon.vici";
    // Waiting also ends when the process dies, so a failed start is reported at once and not after
    // 20 seconds. The second check tells the two outcomes apart. A socket file left from an
    // earlier run would look like success, so it must be removed beforehand.
    if (!pollUntil([&] { return std::filesystem::exists(socket) || !process->running(); }, std::chrono::seconds(20)) ||
        !std::filesystem::exists(socket)) {
        throw std::runtime_error("charon did not open its VICI socket:\n" + process->log() + readFile(dir / "charon.log"));
    }
    return process;
}

// Returns the root of the regular PKI even when the gateway's certificate was issued by the
// foreign CA.
std::string IkeTestbed::trustRootPem() const {
    return readFile((options_.pki ? options_.pki : pki_.get())->caCertificateFile());
}

std::string IkeTestbed::initiatorLog() const { return readFile(initiatorDir_.path() / "charon.log"); }
std::string IkeTestbed::responderLog() const { return readFile(responderDir_.path() / "charon.log"); }

CommandResult IkeTestbed::swanctlInitiator(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"swanctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The explicit socket path selects the daemon. The command can run outside the namespaces
    // because a UNIX socket is reached through the file system.
    argv.insert(argv.end(), {"--uri", "unix://" + initiatorSocket().string()});
    RunOptions run;
    run.environment = {"STRONGSWAN_CONF=" + (initiatorDir_.path() / "strongswan.conf").string()};
    return runCommand(argv, run);
}

CommandResult IkeTestbed::swanctlResponder(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"swanctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--uri", "unix://" + responderSocket().string()});
    RunOptions run;
    // SWANCTL_DIR makes --load-all read the configuration, certificates and key from the
    // responder's directory instead of the system-wide one.
    run.environment = {"STRONGSWAN_CONF=" + (responderDir_.path() / "strongswan.conf").string(),
                       "SWANCTL_DIR=" + (responderDir_.path() / "swanctl").string()};
    return runCommand(argv, run);
}

bool IkeTestbed::ping() {
    return pair_->right().run({"ping", "-c", "1", "-W", "2", protectedAddress()}).ok();
}

std::string IkeTestbed::secondServerAddress() const {
    return "10.204." + std::to_string(options_.subnetIndex % 256) + ".1";
}

void IkeTestbed::pauseResponder() const {
    // A stopped process keeps its sockets open, so the client meets silence, as with a dead peer,
    // and not an ICMP port error. After resumeResponder() the daemon continues with its state and
    // any packets still queued.
    if (::kill(responder_->pid(), SIGSTOP) != 0) throw std::runtime_error("cannot stop the responder");
}

void IkeTestbed::resumeResponder() const {
    if (::kill(responder_->pid(), SIGCONT) != 0) throw std::runtime_error("cannot resume the responder");
}

// SIGKILL gives the daemon no chance to send a delete, so the responder still holds the old IKE_SA
// afterwards. The socket file survives the kill as well and has to be removed, or startCharon()
// would take it for a ready daemon.
void IkeTestbed::restartInitiator() {
    initiator_->stop(SIGKILL);
    std::filesystem::remove(initiatorSocket());
    initiator_ = startCharon(pair_->right(), initiatorDir_.path());
}

void IkeTestbed::terminateFromResponder() const {
    // Ends IKE_SAs of the connection "rw" only; those set up through rw2, rw3 or rw4 stay.
    auto r = swanctlResponder({"--terminate", "--ike", "rw", "--timeout", "10"});
    if (!r.ok()) throw std::runtime_error("the responder did not end the IKE_SA:\n" + r.output);
}

void IkeTestbed::writeInitiatorSwanctlConf(const std::filesystem::path& directory, const std::string& name) const {
    std::filesystem::create_directories(directory);
    writeFile(directory / "ca.pem", trustRootPem());
    writeFile(directory / "swanctl.conf",
              "connections {\n  " + name + " {\n"
              "    version = 2\n    remote_addrs = " + serverAddress() + "\n    vips = 0.0.0.0\n    encap = yes\n"
              "    proposals = aes256gcm16-prfsha384-modp3072\n"
              "    local { auth = eap-mschapv2\n eap_id = \"" + options_.username + "\" }\n"
              "    remote { auth = pubkey\n id = " + serverAddress() + "\n cacerts = " + (directory / "ca.pem").string() + " }\n"
              "    children { " + name + " { remote_ts = 0.0.0.0/0,::/0\n esp_proposals = aes256-sha256 } }\n"
              "  }\n}\n"
              "secrets { eap-user { id = \"" + options_.username + "\"\n secret = \"" + options_.password + "\" } }\n");
}

}  // namespace orbis::testsupport
