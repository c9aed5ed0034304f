#pragma once

#include <optional>
#include <string>

#include "Core/AppState.h"
#include "Core/Environment.h"
#include "DB/Storages/BundlesStorageProtocol.h"
#include "VPN/VPNProtocolType.h"
#include "defaults/UserDefaults.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Typed access to the settings the application's core owns, in the user defaults. Nothing is
// cached here: every instance reads and writes the same defaults, so any number may exist.
class AppSettings final : public EnvironmentStorable, public VPNProtocolProvider {
public:
    struct Key {
        static constexpr const char* sablegateEnabled = "enable-sablegate";
        static constexpr const char* statusNotificationsEnabled = "enable-status-notifications";
        static constexpr const char* environment = "environment";
        static constexpr const char* vpnProtocol = "vpnProtocol";
        static constexpr const char* lastAppState = "lastAppState";
        static constexpr const char* organizationId = "organizationId";
        static constexpr const char* mqttClientId = "mqttClientId";
        static constexpr const char* disconnectAlertOnQuit = "disconnectAlertOnQuit";
        static constexpr const char* shouldInformAboutKeychain = "shouldInformAboutKeychain";
        static constexpr const char* suggestToSetupAlternative2FAMethod = "suggestToSetupAlternative2FAMethod";
        static constexpr const char* tunnelAddressPrefix = "tunnel-address-prefix";
    };

    static constexpr const char* kDefaultTunnelAddressPrefix = "10.6.";

    explicit AppSettings(platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                         platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    platform::UserDefaults& defaults() const { return defaults_; }

    // False when absent. Setting the stored value again does nothing; absent removes the key;
    // every change posts "sablegateDidChange".
    bool sablegateEnabled() const;
    void setSablegateEnabled(std::optional<bool> enabled);

    // True unless the member turned it off; a value that is not a Boolean is replaced by true.
    bool statusNotificationsEnabled();
    void setStatusNotificationsEnabled(bool enabled);

    // The default environment when nothing is stored; absent when the stored text is unknown.
    std::optional<Environment> environment() const override;
    // Stores the raw text; absent stores the default environment's text.
    void setEnvironment(std::optional<Environment> environment) override;

    // The default protocol when nothing or an unknown text is stored.
    VPNProtocolType vpnProtocol() const override;
    // Absent removes the key and posts "vpnProtocolDidChange"; the current value does nothing;
    // another value is stored and posted unless it is automatic.
    void setVpnProtocol(std::optional<VPNProtocolType> type);

    // The application state stored under "lastAppState", its bundle looked up in `bundles`; none
    // when absent or undecodable. The application state manager writes it.
    std::optional<AppState> lastAppState(const BundlesStorageProtocol& bundles) const;

    // How the tunnel's own IPv4 address begins (the gateways hand out addresses in 10.6.0.0/16);
    // "10.6." when absent or not text. Kept at log-out: it describes the organization's network.
    std::string tunnelAddressPrefix() const;

    // At log-out: forgets the member's settings; the environment and the two-factor suggestion stay.
    void reset();

private:
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& center_;
};

}  // namespace orbis
