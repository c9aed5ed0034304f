// com.talvion.macos.orbis.helper: the privileged helper. Runs as root (a systemd service where
// systemd runs, else started by the installer), listens on its socket for the desktop
// application, runs openvpn for it, and relays its IKEv2 connection to charon (IkeRelay), whose
// VICI socket is root's.
//
// Options exist so that tests can start the helper from a build tree; an installed helper is
// started without any and uses the fixed paths below. No request can change these paths.
//   --socket PATH        listening socket
//   --run-dir PATH       root-only folder for management sockets, config copies and the pidfile
//   --openvpn PATH       the openvpn executable
//   --dns-tool PATH      the DNS tool openvpn runs as up and down script
//   --config-reader PATH the program that reads a caller's configuration file as the caller
//   --stop-timeout-ms N  how long openvpn may take to stop before it is killed
//   --charon-socket PATH charon's VICI socket (default: charon's own, /var/run/charon.vici)
//   --config PATH        the helper's settings file (default: the installed one; HelperConfiguration)

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "OrbisInstallLayout.h"
#include "OvpnBridgeKit/ConfigReaderProtocol.h"
#include "OvpnBridgeKit/ConnectionOwnership.h"
#include "OvpnBridgeKit/OpenVPNHelper.h"
#include "OvpnBridgeKit/HelperConfiguration.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/HelperLog.h"
#include "OvpnBridgeKit/MachineTunnel.h"
#include "OvpnBridgeKit/ParamsBuilder.h"
#include "bundle/Bundle.h"
#include "vpnprofile/IkeRelay.h"
#include "vpnprofile/TrustRoots.h"

namespace {

constexpr const char* kServiceName = "com.talvion.macos.orbis.helper";
constexpr const char* kAppName = "Talvion Orbis";
constexpr const char* kAppBundleId = "com.talvion.macos.orbis";
constexpr const char* kBinariesFolder = orbis::install::kHelperBinariesFolder;
// Where cmake --install puts the configuration reader: the reader's own name in the folder above.
constexpr const char* kConfigReaderExecutable = orbis::install::kHelperConfigReaderExecutable;
constexpr bool isReaderInBinariesFolder() {
    const std::string_view path = kConfigReaderExecutable;
    const std::string_view folder = kBinariesFolder;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/' &&
           path.substr(folder.size() + 1) == OvpnBridgeKit::ConfigReaderProtocol::kProgramName;
}
static_assert(isReaderInBinariesFolder(), "the installed reader is not <binaries folder>/<reader's name>");
// Where charon-systemd listens for VICI unless its strongswan.conf says otherwise.
constexpr const char* kDefaultCharonSocket = "/var/run/charon.vici";

const platform::Bundle& helperBundle() {
    static const platform::Bundle bundle(std::map<std::string, std::string>{
        {"CFBundleIdentifier", kServiceName},
        {"CFBundleInfoDictionaryVersion", "6.0"},
        {"CFBundleName", kServiceName},
        {"CFBundleShortVersionString", "2.0.1"},
        {"CFBundleVersion", "2"},
    });
    return bundle;
}

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--socket PATH] [--run-dir PATH] [--openvpn PATH] [--dns-tool PATH] "
                 "[--config-reader PATH] [--stop-timeout-ms N] [--charon-socket PATH] [--config PATH]\n",
                 argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::Bundle::setMain(helperBundle());

    OvpnBridgeKit::HelperSettings settings;
    settings.socketPath = OvpnBridgeKit::HelperInterface::kDefaultSocketPath;
    settings.paths.runDirectory = "/run/com.talvion.macos.orbis.helper/private";
    settings.paths.ovpnPath = std::string(kBinariesFolder) + "/ovpn";
    settings.paths.dnsManagerPath =
        std::string(kBinariesFolder) + "/" + OvpnBridgeKit::ParamsBuilder::dnsManagerName(kServiceName);
    settings.paths.configReaderPath = kConfigReaderExecutable;
    settings.version = helperBundle().shortVersion().value_or("");
    std::string charonSocket = kDefaultCharonSocket;
    std::string configFile = orbis::install::kHelperConfigFile;

    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string value = argv[++i];
        if (opt == "--socket") {
            settings.socketPath = value;
        } else if (opt == "--run-dir") {
            settings.paths.runDirectory = value;
        } else if (opt == "--openvpn") {
            settings.paths.ovpnPath = value;
        } else if (opt == "--dns-tool") {
            settings.paths.dnsManagerPath = value;
        } else if (opt == "--config-reader") {
            settings.paths.configReaderPath = value;
        } else if (opt == "--config") {
            if (value.empty()) return usage(argv[0]);
            configFile = value;
        } else if (opt == "--charon-socket") {
            if (value.empty()) return usage(argv[0]);
            charonSocket = value;
        } else if (opt == "--stop-timeout-ms") {
            char* end = nullptr;
            long ms = std::strtol(value.c_str(), &end, 10);
            if (!end || *end != '\0' || ms <= 0) return usage(argv[0]);
            settings.paths.stopTimeout = std::chrono::milliseconds(ms);
        } else {
            return usage(argv[0]);
        }
    }
    // The up command quotes the tool path with single quotes.
    if (settings.paths.dnsManagerPath.find('\'') != std::string::npos) return usage(argv[0]);

    // Who may drive the helper, and whom the machine's IKEv2 traffic may go to: a settings file (or
    // roots file) that is not root's alone is not trusted, and then nobody is served rather than
    // the wrong people.
    platform::vpnprofile::TrustRoots trustRoots;
    try {
        const auto config = OvpnBridgeKit::HelperConfiguration::load(configFile);
        settings.operatorGroup = config.operatorGroup;
        trustRoots = platform::vpnprofile::TrustRoots::fromPem(config.ikev2TrustRoots);
    } catch (const std::exception& e) {
        OvpnBridgeKit::helperLog(std::string("Refusing to start: the settings file is not usable: ") + e.what());
        return 1;
    }
    OvpnBridgeKit::helperLog("Operators: root and the members of the group " + settings.operatorGroup);
    if (trustRoots.empty()) {
        OvpnBridgeKit::helperLog("No IKEv2 trust root is configured in " + configFile + ": every IKEv2 load is refused");
    }

    // Signals are taken by one thread; every other thread (queues, readers) inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(077);

    // The socket's folder is open to all (the socket decides); the run folder is root's alone. Only
    // the helper's own folder is given that mode: one it has just made, or the installed one. A
    // folder named with --socket that already exists (say /tmp) keeps its mode.
    const std::string socketDir = settings.socketPath.substr(0, settings.socketPath.rfind('/'));
    if (!socketDir.empty()) {
        const bool made = ::mkdir(socketDir.c_str(), 0755) == 0;
        const std::string defaultPath = OvpnBridgeKit::HelperInterface::kDefaultSocketPath;
        if (made || socketDir == defaultPath.substr(0, defaultPath.rfind('/'))) ::chmod(socketDir.c_str(), 0755);
    }

    // One record of who holds the machine's tunnel, for both duties: while one uid's tunnel of
    // either kind exists, no other uid starts one.
    const auto machineTunnel = std::make_shared<OvpnBridgeKit::MachineTunnel>();
    settings.machineTunnel = machineTunnel;
    static OvpnBridgeKit::OpenVPNHelper helper(kServiceName, kAppName, kAppBundleId, settings);
    // The relay to charon lives as long as the helper: its entries join the exported interface
    // behind the same caller admission, its events go to the owner's connections like openvpn's,
    // and who may control its connection follows the helper's one ownership rule.
    static std::mutex relayMutex;
    static std::shared_ptr<platform::vpnprofile::IkeRelay> relay;
    auto currentRelay = [] {
        std::lock_guard lock(relayMutex);
        return relay;
    };
    // Leftovers in charon (a helper killed before it could end its tunnel) belong to no one now:
    // they are ended before any caller is taken, as leftover openvpn is.
    helper.setInterfaceExtension([charonSocket, trustRoots, machineTunnel](
                                     platform::ipc::Interface& iface,
                                     OvpnBridgeKit::ConnectionHandler::SendToOwner sendToOwner) {
        using Kind = OvpnBridgeKit::MachineTunnel::Kind;
        auto made = std::make_shared<platform::vpnprofile::IkeRelay>(
            charonSocket, std::move(sendToOwner), std::string(kServiceName) + ".IkeRelayQueue",
            platform::vpnprofile::IkeRelay::MachineTunnelHook{
                [machineTunnel](uid_t uid) { return machineTunnel->claim(Kind::ikev2, uid); },
                [machineTunnel](uid_t uid) { machineTunnel->settle(Kind::ikev2, uid); }});
        // The IKEv2 tunnel exists as long as the relay says it runs (connecting or up); once the
        // relay marks it over, the machine is free again.
        machineTunnel->setLiveness(Kind::ikev2, [weak = std::weak_ptr<platform::vpnprofile::IkeRelay>(made)] {
            auto r = weak.lock();
            return r && r->activeOwner().has_value();
        });
        made->setOwnershipRule(&OvpnBridgeKit::ConnectionOwnership::mayControl);
        made->setTrustRoots(trustRoots);
        made->setLog(&OvpnBridgeKit::helperLog);
        made->endLeftovers();
        made->addEntries(iface);
        std::lock_guard lock(relayMutex);
        relay = std::move(made);
    });
    std::thread([stopSignals, currentRelay] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        OvpnBridgeKit::helperLog(std::string("Stopping on signal ") + ::strsignal(sig));
        if (auto r = currentRelay()) r->refuseStarts();
        helper.stop();
    }).detach();
    const int status = helper.start();
    // As with openvpn, no tunnel outlives the helper: a later helper would not know its owner.
    if (auto r = currentRelay()) {
        r->refuseStarts();
        r->endLeftovers();
    }
    return status;
}
