/*
 * Sets up a client and a gateway namespace in which a real helper and real openvpn servers can
 * talk to each other. The constructor signs and installs the programs and prepares the resolver
 * and user files, but starts neither helper nor server. Servers come from the start functions and
 * run on the left side; the helper comes from the installer's callback or startHelper() and runs
 * on the right. The two sides meet through the shared PKI and matching options, while the helper's
 * socket, settings, log and pidfile lie under one scratch folder.
 */
#include "openvpnstack/RealHelperStack.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "OvpnBridgeKit/ConfigReaderProtocol.h"
#include "OvpnBridgeKit/ParamsBuilder.h"
#include "OvpnBridgeKit/VPNConfigFile.h"
#include "bundle/Bundle.h"
#include "codesign/testing/TestSigningIdentity.h"
#include "paths/StandardPaths.h"

namespace orbis::testsupport {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kServiceName = "com.talvion.macos.orbis.helper";

// A file that is missing or cannot be read counts as empty; openvpnPid() relies on this.
std::string readFile(const fs::path& p) { return platform::paths::readFile(p).value_or(""); }

constexpr fs::perms kProgramMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

}  // namespace

RealHelperStack::RealHelperStack(const fs::path& helperExecutable, const fs::path& dnsToolExecutable) {
    // The application is of another version than the helper ("2.0.1"), as after an update of one.
    static platform::Bundle app(std::map<std::string, std::string>{
        {"CFBundleIdentifier", "com.talvion.macos.orbis"}, {"CFBundleShortVersionString", "3.1.0"}});
    platform::Bundle::setMain(app);
    // Other users, such as the operators, need search permission on both folders to reach the
    // programs and the socket.
    fs::permissions(bin_.path(), kProgramMode);
    fs::permissions(run_.path(), kProgramMode);

    const auto identity = platform::codesign::testing::TestSigningIdentity::create("Orbis OpenVPN Stack");
    identity.sign(fs::read_symlink("/proc/self/exe"));  // the application is this process
    // The closure holds its own copy of the identity, so programs can still be signed after the
    // constructor returns. It must be set before the first installProgram() call, which uses it.
    sign_ = [identity](const fs::path& program) { identity.sign(program); };
    helper_ = installProgram(helperExecutable, kServiceName);
    installProgram("/usr/sbin/openvpn", "ovpn");
    installProgram(dnsToolExecutable, OvpnBridgeKit::ParamsBuilder::dnsManagerName(kServiceName));
    // The configuration reader is built beside the helper (its target is a dependency of the helper's).
    installProgram(helperExecutable.parent_path() / OvpnBridgeKit::ConfigReaderProtocol::kProgramName,
                   OvpnBridgeKit::ConfigReaderProtocol::kProgramName);
    pair_.right().setResolvConf(kInitialResolvConf);
    // Written before a helper can start, so that its first look-up of the operator group already
    // finds the members.
    users_.write(kOperators);
    socket_ = run_.path() / "helper.sock";
    // Nothing runs yet: the helper starts when the installer calls back, so a test can also
    // examine the state before installation.
    installer_ = std::make_shared<platform::servicemanagement::testing::TestHelperInstaller>(
        [this](const std::string&) { startHelper(); });
}

// The helper goes first, while its servers and namespace still exist. The servers follow, and the
// namespace pair, being a member, is destroyed only after this body.
RealHelperStack::~RealHelperStack() {
    stopHelper();
    extraServers_.clear();
    tcpServer_.reset();
    server_.reset();
}

namespace {

OpenVpnServer::Options serverOptions(OpenVpnServer::Protocol protocol, const std::string& listenAddress,
                                     const std::string& network) {
    OpenVpnServer::Options o;
    o.protocol = protocol;
    o.listenAddress = listenAddress;
    o.port = protocol == OpenVpnServer::Protocol::udp ? 1194 : 8443;
    o.network = network;
    o.controlChannel = OpenVpnServer::Options::ControlChannel::tlsAuth;
    o.dnsServers = {network + ".1"};
    // The template's client: no client certificate, SHA512, LZO framing (comp-lzo).
    o.extraConfig = {"verify-client-cert none", "username-as-common-name", "auth SHA512", "comp-lzo no"};
    return o;
}

}  // namespace

void RealHelperStack::startBothServers() {
    // The old servers must end first, since the new ones take the same address and ports.
    // Assignment alone would not do: make_unique would start the new server before the old one was
    // released.
    tcpServer_.reset();
    server_.reset();
    server_ = std::make_unique<OpenVpnServer>(pair_.left(), pki_,
                                              serverOptions(OpenVpnServer::Protocol::udp, pair_.leftAddress(), "10.8.0"));
    tcpServer_ = std::make_unique<OpenVpnServer>(
        pair_.left(), pki_, serverOptions(OpenVpnServer::Protocol::tcp, pair_.leftAddress(), "10.9.0"));
}

OpenVpnServer& RealHelperStack::startExtraUdpServer(const std::string& address, const std::string& network) {
    pair_.left().runOrThrow({"ip", "addr", "add", address + "/32", "dev", "lo"});
    // The address lies on the gateway's loopback and not on the link, so the client side needs a
    // host route to it through the left address.
    pair_.right().runOrThrow({"ip", "route", "add", address + "/32", "via", pair_.leftAddress()});
    extraServers_.push_back(
        std::make_unique<OpenVpnServer>(pair_.left(), pki_, serverOptions(OpenVpnServer::Protocol::udp, address, network)));
    // The vector holds pointers, so this reference stays valid when further servers are added.
    return *extraServers_.back();
}

// Leaves exactly one main server. With tcpServer_ empty, server(protocol) returns server_ for
// either protocol, so a TCP server started here is found under both.
void RealHelperStack::startServer(OpenVpnServer::Protocol protocol) {
    OpenVpnServer::Options o;
    o.protocol = protocol;
    o.listenAddress = pair_.leftAddress();
    o.port = protocol == OpenVpnServer::Protocol::udp ? 1194 : 8443;
    o.controlChannel = OpenVpnServer::Options::ControlChannel::tlsAuth;
    o.dnsServers = {OpenVpnServer::tunnelAddress()};
    // The template's client: no client certificate, SHA512, LZO framing (comp-lzo).
    o.extraConfig = {"verify-client-cert none", "username-as-common-name", "auth SHA512", "comp-lzo no"};
    tcpServer_.reset();
    server_.reset();
    server_ = std::make_unique<OpenVpnServer>(pair_.left(), pki_, o);
}

// Needs a server started before, as server_ is used without a check.
fs::path RealHelperStack::writeHandClientConfig() {
    const fs::path credentials = run_.path() / "hand-credentials";
    server_->writeCredentials(credentials);
    const fs::path file = run_.path() / "hand-client.conf";
    // The two added lines repeat the "auth" and "comp-lzo" settings in the server's extraConfig;
    // both ends must agree on them for data to pass.
    std::ofstream(file) << server_->clientConfig(&credentials) << "auth SHA512\ncomp-lzo no\n";
    return file;
}

std::vector<std::string> RealHelperStack::handClientLikeTheHelper(
    const OvpnBridgeKit::OpenVPNConnectionConfig& request) {
    const fs::path credentials = run_.path() / "hand-credentials";
    server_->writeCredentials(credentials);
    const auto values = environment().templateValues;
    const fs::path config = run_.path() / "hand-like-helper.ovpn";
    // Uses the same template values that environment() gives the application, so the file matches
    // what the helper would be sent.
    std::ofstream(config) << OvpnBridgeKit::VPNConfigFile::createConfigFile(request, values);
    const fs::path openvpn = bin_.path() / "ovpn";
    // The management socket path only fills the parameter; the options that mention it are
    // filtered out below.
    OvpnBridgeKit::ParamsBuilder params(openvpn, bin_.path() / OvpnBridgeKit::ParamsBuilder::dnsManagerName(kServiceName),
                                        config, run_.path() / "unused-mgmt.sock",
                                        request.dnsServers.value_or(std::vector<std::string>{}));
    std::vector<std::string> command{openvpn.string()};
    const auto& helperArgs = params.managementParams;
    for (std::size_t i = 0; i < helperArgs.size(); ++i) {
        if (helperArgs[i] == "--management") {
            // With the option at index 4, i becomes 6 and the loop's own step goes on at 7, the
            // next option.
            i += 2;  // the socket and "unix"
            continue;
        }
        // Without a management client nobody could answer the password query or release the hold,
        // so the client would never connect.
        if (helperArgs[i] == "--management-query-passwords" || helperArgs[i] == "--management-hold") continue;
        command.push_back(helperArgs[i]);
    }
    command.insert(command.end(), {"--auth-user-pass", credentials.string()});
    return command;
}

RunOptions RealHelperStack::handClientOptions() {
    RunOptions options;
    // Bind mounts count only together with a namespace, so its name must be set here.
    options.netns = pair_.right().name();
    options.bindMounts.emplace_back(namespaceRun_.path(), "/run");
    return options;
}

OvpnBridgeKit::HelperClientEnvironment RealHelperStack::environment() {
    OvpnBridgeKit::HelperClientEnvironment env;
    env.socketPath = socket_.string();
    env.installer = installer_;
    env.templateValues = {readFile(pki_.caCertificate()), readFile(pki_.tlsCryptKey())};
    env.binariesPath = bin_.path().string();
    return env;
}

OvpnBridgeKit::OpenVPNConnectionConfig RealHelperStack::request(
    OvpnBridgeKit::OpenVPNConnectionProtocol protocol, const std::string& tag) const {
    // The address is the one on which startServer() and startBothServers() listen.
    return OvpnBridgeKit::OpenVPNConnectionConfig("namespace server", pair_.leftAddress(), protocol,
                                                  std::nullopt, "alice", "s3cret", tag);
}

fs::path RealHelperStack::installProgram(const fs::path& program, const std::string& name, bool signLikeHelper) {
    const fs::path to = bin_.path() / name;
    // copy_file throws when the target exists, so a name can be installed once per stack. The
    // signature goes on the copy and leaves the source as it is.
    fs::copy_file(program, to);
    fs::permissions(to, kProgramMode);
    if (signLikeHelper) sign_(to);
    return to;
}

void RealHelperStack::startHelper() {
    // A running helper is left alone, so changed roots or a changed charon socket take effect only
    // after stopHelper() and a new start.
    if (helperRunning()) return;
    // The helper's settings name its IKEv2 roots in a file of their own, both in the stack's own
    // folder (root's, 0755).
    const fs::path roots = run_.path() / "ikev2-roots.pem";
    // Removes the roots of an earlier start, which may have had some where this one has none.
    fs::remove(roots);
    if (!ikeTrustRoots_.empty()) {
        std::ofstream out(roots);
        for (const auto& pem : ikeTrustRoots_) out << pem << "\n";
        out.close();
        fs::permissions(roots, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    // An empty path makes writeHelperSettings() leave out the roots line.
    users_.writeHelperSettings(run_.path() / "helper.conf", ikeTrustRoots_.empty() ? std::string() : roots.string());
    RunOptions options;
    options.bindMounts.emplace_back(namespaceRun_.path(), "/run");
    // On POSIX a path converts implicitly to std::string, so paths and literals can share this
    // list.
    std::vector<std::string> argv{helper_, "--socket", socket_, "--run-dir", run_.path() / "private", "--openvpn",
                                  bin_.path() / "ovpn", "--dns-tool",
                                  bin_.path() / OvpnBridgeKit::ParamsBuilder::dnsManagerName(kServiceName),
                                  "--config-reader", bin_.path() / OvpnBridgeKit::ConfigReaderProtocol::kProgramName,
                                  "--stop-timeout-ms", "10000", "--config", run_.path() / "helper.conf"};
    if (!charonSocket_.empty()) {
        argv.emplace_back("--charon-socket");
        argv.emplace_back(charonSocket_);
    }
    helperProcess_ = pair_.right().start(argv, run_.path() / "helper.log", options);
    // The appearance of the socket file is the sign of readiness. A file left from an earlier
    // helper would satisfy this at once, which is why stopHelper() removes it.
    if (!pollUntil([&] { return fs::exists(socket_); }, 20s)) {
        throw std::runtime_error("the helper did not start listening: " + helperProcess_->log());
    }
}

void RealHelperStack::killHelper() { stopHelper(SIGKILL); }

// Also works with no helper: the stop is skipped, and removing a missing file is no error. After
// SIGKILL the helper cannot remove its socket, so it is done here.
void RealHelperStack::stopHelper(int signal) {
    if (helperProcess_) helperProcess_->stop(signal);
    helperProcess_.reset();
    fs::remove(socket_);
}

pid_t RealHelperStack::openvpnPid() {
    const std::string text = readFile(run_.path() / "private" / "openvpn.pid");
    // atoi gives 0 for empty or non-numeric text, so a missing pidfile ends as -1, while "4711\n"
    // gives 4711. Values up to 1 are refused, as 0 is no process and 1 is init.
    const pid_t pid = std::atoi(text.c_str());
    return pid > 1 ? pid : -1;
}

bool RealHelperStack::helperRunning() {
    // The object outlives a child that ended by itself, so its presence alone does not prove a
    // running helper.
    return helperProcess_ && helperProcess_->running();
}

std::string RealHelperStack::helperLog() {
    // stopHelper() drops the process object but the log file remains, so the output can still be
    // read after a stop or kill.
    return helperProcess_ ? helperProcess_->log() : readFile(run_.path() / "helper.log");
}

}  // namespace orbis::testsupport
