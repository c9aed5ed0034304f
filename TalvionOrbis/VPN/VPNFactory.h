#pragma once

#include <functional>
#include <memory>
#include <string>

#include "IkeTunnelKit/IKEv2VPNManager.h"
#include "OrbisInstallLayout.h"
#include "OvpnBridgeKit/OpenVPNManager.h"
#include "VPN/ConnectRetryPacing.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionManager.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/IPInsightsManagerProtocol.h"
#include "VPN/KeychainNotice.h"
#include "VPN/NetworkReachability.h"
#include "VPN/OpenVPNDriver.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNProfileManager.h"
#include "VPN/VPNProtocolPicker.h"
#include "VPN/WiFiManager.h"
#include "keychain/Keychain.h"
#include "time/Scheduler.h"
#include "wifi/WiFiNetworkSource.h"

namespace orbis {

// Builds the VPN layer's long-lived objects once, on first use, and wires them: the two library
// managers, the two drivers, the facade, the connection manager with its connector and profile
// manager, and the connection helper; plus builders that make a new protocol picker, connector
// or profile manager per call. The application reaches the VPN layer only through these.
//
// What the layer needs from the machine (where the helper listens and how it is installed, the
// IKEv2 profile layer, the keychain, the Wi-Fi source, reachability) is the Environment: given
// once before first use, else the installed system's (defaultEnvironment()). Statics live until
// the process ends. Built on the main thread; first access is safe from any thread.
class VPNFactory {
  public:
    VPNFactory() = delete;

    static constexpr const char* kHelperServiceName = "com.talvion.macos.orbis.helper";
    static constexpr const char* kMainExecutableBundleId = "com.talvion.macos.orbis";
    static constexpr const char* kIKEv2ProfileName = "Talvion Orbis IKEv2";
    // Where the install tree puts the helper's installation program and the helper's own openvpn
    // and DNS tool: under the install prefix the build was configured with.
    static constexpr const char* kHelperInstallerExecutable = orbis::install::kHelperInstallExecutable;
    static constexpr const char* kBinariesFolder = orbis::install::kHelperBinariesFolder;

    struct Environment {
        // How the OpenVPN manager reaches (and installs) the helper, the template's CA and tls-auth
        // key, and the folder of openvpn and the DNS tool.
        OvpnBridgeKit::HelperClientEnvironment openVPN;
        // The IKEv2 access: the profile layer the shared IKEv2 manager is built over (charon
        // through the helper's relay on an installed system) and its flow scheduler (the
        // system's when none).
        std::shared_ptr<IkeTunnelKit::NEVPNManagerProtocol> ikeProfileManager;
        platform::Scheduler* ikeScheduler = nullptr;
        // The keychain of the VPN credentials ("com.talvion.macos.orbis.credentials").
        std::shared_ptr<platform::keychain::Keychain> credentialsKeychain;
        // A new Wi-Fi source for each WiFiManager.
        std::function<std::shared_ptr<platform::wifi::WiFiNetworkSource>()> makeWiFiSource;
        // A new reachability monitor (for the connector and the connection helper's wait).
        NetworkReachabilityMaker makeReachability;
        // A new IP-insights manager for each driver.
        std::function<std::shared_ptr<IPInsightsManagerProtocol>()> makeIPInsightsManager;
        // The keychain notice before the first connection; none: the notice step only remembers
        // the bundle.
        std::shared_ptr<KeychainNotice> keychainNotice;
        // The connect run's rest between failed passes.
        platform::Scheduler* scheduler = nullptr;    // Scheduler::system() when none
        std::shared_ptr<ConnectRetryPacing> pacing;  // random waits when none
    };

    // The installed system's: the helper's default socket, installed through pkexec running
    // kHelperInstallerExecutable; the template values built in (see the build option
    // ORBIS_OPENVPN_CA / ORBIS_OPENVPN_TLS_AUTH_KEY); kBinariesFolder; the IKEv2 profile layer on
    // charon through the helper's relay with the profile in the member's data folder, the built-in
    // IKEv2 root and passwords from the Secret Service; NetworkManager for Wi-Fi; the default-route
    // watch for reachability; the backend's IP insights.
    static Environment defaultEnvironment();
    // Gives the environment; only before the first static is built (false, and nothing changes,
    // afterwards or when one was given already). Missing members are taken from
    // defaultEnvironment().
    static bool setEnvironment(Environment environment);

    static const std::shared_ptr<IkeTunnelKit::IKEv2VPNManager>& ikeManager();
    static const std::shared_ptr<OvpnBridgeKit::OpenVPNManager>& openVPNManager();
    static const std::shared_ptr<IKEv2Driver>& ikeDriver();
    static const std::shared_ptr<OpenVPNDriver>& openVPNDriver();
    static VPN& vpn();
    static ConnectionManager& connectionManager();
    static ConnectionHelper& connectionHelper();
    // The connection manager's profile manager (log-out, onboarding).
    static VPNProfileManager& profileManager();
    // Whether the helper takes connections at the environment's socket now (installed: systemd
    // holds its socket, or it runs). When not, the next use installs it through pkexec.
    static bool helperAnswers();

    static std::shared_ptr<VPNProtocolPicker> makeProtocolPicker();
    static std::unique_ptr<VPNConnector> makeConnector();
    static std::unique_ptr<VPNProfileManager> makeProfileManager();

    // A WiFiManager over a new source of the environment, watching from the start.
    static std::shared_ptr<WiFiManager> makeWiFiManager();
};

}  // namespace orbis
