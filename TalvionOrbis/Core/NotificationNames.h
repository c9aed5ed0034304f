#pragma once

// The application-wide notification names, posted on the default notification centre. Unless a
// comment says otherwise a name is posted on the main thread with no sender and no user info.
// A listener that reads a user-info key must tolerate its absence.
namespace orbis {

struct NotificationName {
    // Posted by the sign-in completion of the user session.
    static constexpr const char* didLoginNotification = "didLoginNotification";
    // Posted by the user session's log-out.
    static constexpr const char* didLogoutNotification = "didLogoutNotification";
    // Posted by the server-bundles update manager after storing new bundles.
    static constexpr const char* serverBundlesDidChangeNotification = "serverBundlesDidChangeNotification";
    // User info NotificationUserInfoKey::vpnStatus: the new VPN status.
    static constexpr const char* vpnStatusDidChangeNotification = "vpnStatusDidChangeNotification";
    // User info NotificationUserInfoKey::distance: metres moved.
    static constexpr const char* userLocationDidChange = "userLocationDidChange";
    static constexpr const char* userServicesDidChange = "userServicesDidChange";
    // User info previousAppState and currentAppState: the old and new application state.
    static constexpr const char* appStateDidChange = "appStateDidChange";
    // Posted only while a member is signed in.
    static constexpr const char* organizationSettingsDidChange = "organizationSettingsDidChange";
    static constexpr const char* willQuit = "willQuit";
    static constexpr const char* appDidBecomeActive = "appDidBecomeActive";
    // Posted by the protocol setter of the settings, except when the new value is automatic.
    static constexpr const char* vpnProtocolDidChange = "vpnProtocolDidChange";
    // Posted by the threat-blocking setter of the settings.
    static constexpr const char* sablegateDidChange = "sablegateDidChange";
    static constexpr const char* gatewaysMustChange = "gatewaysMustChange";
    // Object: the stored list of two-factor methods (a const std::vector<TwoFactorAuthMethod>*, valid
    // while the notification is delivered).
    static constexpr const char* twoFactorAuthMethodsDidChange = "twoFactorAuthMethodsDidChange";
    static constexpr const char* twoFactorAlternativeMethodDidSetup = "twoFactorAlternativeMethodDidSetup";
    // Nobody listens to it.
    static constexpr const char* sablegateDNSServersDidChange = "sablegateDNSServersDidChange";
    // Posted when the backend library deletes the tokens; the user session logs out.
    static constexpr const char* refreshTokensDidExpireNotificationKey = "refreshTokensDidExpireNotificationKey";
    // User info NotificationUserInfoKey::networkStatus: the new network status.
    static constexpr const char* networkStatusDidChange = "networkStatusDidChange";
    // Never posted; its listeners re-read their texts when it arrives.
    static constexpr const char* languageDidChange = "languageDidChange";
};

struct NotificationUserInfoKey {
    static constexpr const char* vpnStatus = "vpnStatus";
    static constexpr const char* distance = "distanceKey";
    static constexpr const char* previousAppState = "previous-app-state-key";
    static constexpr const char* currentAppState = "current-app-state-key";
    static constexpr const char* networkStatus = "network-status";
};

}  // namespace orbis
