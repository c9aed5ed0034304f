// The assembled application as a process of its own, for the test that kills it with SIGKILL while
// its IKEv2 tunnel runs and starts it again. It runs the real object graph (runApplication) in the
// HOME, keyring and session bus it inherits, with the system IKEv2 profile reached through the
// helper's relay and the gateways' certificate check trusting a test CA:
//   app_crash_child --helper-socket PATH --trust-root PEM-FILE --check-ca PEM-FILE --states FILE
//                   [--connect BUNDLE-ID ADDRESS...]
// Every application state it reaches is appended to FILE, one name a line. Without --connect the
// start does only what the application does by itself (it resumes a session that ended without a
// disconnect); with it, once the main view shows, it connects to that gateway (IKEv2 at the given
// addresses), saving the IKEv2 profile first as onboarding's profile step does. It runs until killed.
#include <QApplication>
#include <QTimer>

#include <fstream>
#include <iostream>

#include "../vpnpicking/ServerFixtures.h"
#include "Core/AppCoordinator.h"
#include "Core/AppDelegate.h"
#include "Core/AppStateManager.h"
#include "Core/ApplicationMain.h"
#include "Core/CoreFactory.h"
#include "Core/NotificationNames.h"
#include "Core/SystemPackagesUpdater.h"
#include "DB/Storages/KeychainError.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "Main/Popover.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/NetworkReachability.h"
#include "VPN/VPNFactory.h"
#include "bundle/Bundle.h"
#include "defaults/UserDefaults.h"
#include "dispatch/DispatchQueue.h"
#include "keychain/SecretServiceKeychain.h"
#include "network/testing/ManualReachabilityMonitor.h"
#include "paths/StandardPaths.h"
#include "power/testing/ManualPowerEventSource.h"
#include "softwareupdate/testing/ManualSoftwareUpdater.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace {

using namespace orbis;

const char* stateName(AppState::Case c) {
    switch (c) {
        case AppState::Case::disconnecting:
            return "disconnecting";
        case AppState::Case::disconnected:
            return "disconnected";
        case AppState::Case::connecting:
            return "connecting";
        case AppState::Case::connected:
            return "connected";
        case AppState::Case::inactive:
            return "inactive";
    }
    return "?";
}

class NoInsights final : public IPInsightsManagerProtocol {
  public:
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() override {
        return Promise<std::shared_ptr<BackendClientKit::IPInsight>>::pending().first;
    }
};

struct Options {
    std::string helperSocket;
    std::string trustRoot;
    std::string checkCa;
    std::string states;
    std::optional<std::int64_t> connectBundle;
    std::vector<std::string> addresses;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> value;
        if (a == "--connect") {
            value = next();
            if (!value) return std::nullopt;
            o.connectBundle = std::stoll(*value);
            while (i + 1 < argc) o.addresses.emplace_back(argv[++i]);
            continue;
        }
        value = next();
        if (!value) return std::nullopt;
        if (a == "--helper-socket") {
            o.helperSocket = *value;
        } else if (a == "--trust-root") {
            o.trustRoot = *value;
        } else if (a == "--check-ca") {
            o.checkCa = *value;
        } else if (a == "--states") {
            o.states = *value;
        } else {
            return std::nullopt;
        }
    }
    if (o.helperSocket.empty() || o.trustRoot.empty() || o.checkCa.empty() || o.states.empty())
        return std::nullopt;
    return o;
}

CoreFactory::Environment environment(const Options& o, platform::workspace::Workspace* workspace) {
    namespace vp = platform::vpnprofile;
    CoreFactory::Environment e;
    e.vpn.openVPN.socketPath = o.helperSocket;
    vp::VpnManager::Environment profile;
    profile.charon = std::make_shared<vp::RelayCharonLink>(o.helperSocket);
    profile.profileFile = vp::VpnManager::defaultProfileFile();
    profile.trustRootPem = platform::paths::readFile(o.trustRoot).value_or("");
    profile.udpEncapsulation = true;
    profile.password = [](const std::vector<std::uint8_t>& reference) {
        return platform::keychain::SecretServiceKeychain::passwordForReference(reference);
    };
    e.vpn.ikeProfileManager = std::make_shared<IkeTunnelKit::SystemVPNManager>(
        IkeTunnelKit::SystemVPNManager::Environment{std::make_shared<vp::VpnManager>(std::move(profile))});
    e.vpn.credentialsKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);
    e.vpn.makeWiFiSource = [] {
        return std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>();
    };
    e.vpn.makeReachability = []() -> std::shared_ptr<NetworkReachability> {
        struct AlwaysReachable final : NetworkReachability {
            bool isReachable() const override { return true; }
        };
        return std::make_shared<AlwaysReachable>();
    };
    e.vpn.makeIPInsightsManager = [] { return std::make_shared<NoInsights>(); };
    e.powerEvents = std::make_shared<platform::power::testing::ManualPowerEventSource>();
    e.makeReachabilityMonitor = [] {
        auto monitor = std::make_shared<platform::network::testing::ManualReachabilityMonitor>();
        monitor->current = platform::network::Reachability::reachable;
        return monitor;
    };
    e.workspace = workspace;
    e.updater = std::make_shared<SystemPackagesUpdater>(
        std::make_shared<platform::softwareupdate::testing::ManualSoftwareUpdater>());
    return e;
}

// Calls `then` once `ready` holds, checking every 50 ms.
void whenReady(std::function<bool()> ready, std::function<void()> then) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, ready = std::move(ready), then = std::move(then)] {
        if (!ready()) return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start(50);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: app_crash_child --helper-socket PATH --trust-root FILE --check-ca FILE --states FILE "
               "[--connect BUNDLE-ID ADDRESS...]\n";
        return 2;
    }
    platform::Bundle::setMain(applicationBundle());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto ca = platform::paths::readFile(options->checkCa).value_or("");
    IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make(
        {IkeTunnelKit::ServerValidator::derFromPem(ca).value(), nullptr}));
    platform::workspace::testing::RecordingWorkspace workspace;
    platform::Observation states;

    ApplicationOptions run;
    run.environment = environment(*options, &workspace);
    run.didFinishLaunching = [&](AppDelegate& delegate) {
        auto& center = platform::NotificationCenter::defaultCenter();
        states = platform::Observation(
            center, center.addObserver(
                        NotificationName::appStateDidChange, nullptr, [&](const platform::Notification&) {
                            // The manager stores the state after this notice and the settings file
                            // is written on a queue: a line is added once the file holds the state,
                            // so that a kill after "connected" models a crash after the state was kept.
                            const auto kind = CoreFactory::appStateManager().currentState().kind();
                            platform::DispatchQueue::main().async([&options, kind] {
                                platform::UserDefaults::standard().flush();
                                std::ofstream out(options->states, std::ios::app);
                                out << stateName(kind) << std::endl;
                            });
                        }));
        if (!options->connectBundle) return;
        using namespace orbis::testing;
        std::vector<Address> addresses;
        for (std::size_t i = 0; i < options->addresses.size(); ++i) {
            addresses.push_back(address(static_cast<std::int64_t>(i + 1), options->addresses[i], kMember));
        }
        const auto gateway = bundle(*options->connectBundle,
                                    std::vector<Technology>{technology("ikev2_ipsec", addresses)}, "de-ber");
        AppCoordinator& coordinator = *delegate.appCoordinator();
        auto connect = [gateway] { CoreFactory::connectionHelper().connect(gateway, false); };
        whenReady(
            [&coordinator] {
                return (coordinator.popover() != nullptr && coordinator.popover()->isShown()) ||
                       coordinator.onboardingCoordinator() != nullptr;
            },
            [&coordinator, connect] {
                if (coordinator.onboardingCoordinator() == nullptr) return connect();
                VPNFactory::profileManager().installProfile(
                    [&coordinator, connect] {
                        coordinator.onboardingDidFinish();
                        connect();
                    },
                    [](std::exception_ptr) {
                        std::cerr << "the profile install failed\n";
                        QCoreApplication::exit(4);
                    });
            });
    };
    return runApplication(app, std::move(run));
}
