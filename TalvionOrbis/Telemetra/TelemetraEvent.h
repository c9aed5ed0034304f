/*
 * Models an analytics event as a value that pairs a category and an action with an optional label
 * and completion. Outside code gets a new event from the static factories, since the constructor
 * is private, and each factory fixes the category and decides which extras can be given.
 * Telemetra::send() then reads the event back, turning category and action into text with the
 * functions declared here and passing the label on unchanged. Enumerator values double as
 * positions in the text tables, so enums and tables must change together. The factories do not
 * check that an action suits its category.
 */
#pragma once

// The vocabulary of the analytics events: eleven categories, forty-one actions, twelve fixed labels
// and six two-factor label forms. These texts are read by the analytics service: keep them exactly
// as they are (typos included).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbis {

// Values index the table in categoryText(). A new enumerator placed before vpn without its text
// would make vpn 5, which reads "Preferences", and push twoFactor to 11, past the end.
enum class TelemetraCategory {
    app,
    onboarding,
    login,
    main,
    vpn,
    preferences,
    general,
    autoConnect,
    vpnProtocol,
    account,
    twoFactor,
};
std::string_view categoryText(TelemetraCategory category);

enum class TelemetraAction {
    appStart,
    showOnboarding,
    enterOrganizationId,
    loginWithPassword,
    loginWithGoogle,
    loginWithAzureAD,
    loginWithOkta,
    showMainScreen,
    showNoGatewaysScreen,
    showLoadingScreen,
    autoConnectToGateway,
    connectToGateway,
    connectingToGateway,
    connectedToGateway,
    disconnectFromGateway,
    unknownDisconnectFromGateway,
    showPreferences,
    openGeneralPreferences,
    openAutoConnectPreferences,
    openVPNProtocolPreferences,
    openAccountPreferences,
    launchAppOnLogin,
    whenAppLaunches,
    whenUsingUntrustedWiFi,
    selectTheGateway,
    selectVPNProtocol,
    logOut,
    twoFactorAuthRequired,
    twoFactorSetupRequired,
    open2FAMethodsList,
    openAuthenticationAppDownloadSuggestion,
    showQRCode,
    openAuthenticationAppVerification,
    showRecoveryCodes,
    openPhoneNumberInput,
    openPhoneNumberVerification,
    openLoginWith2FACodePrompt,
    enable2FA,
    enableAlternative2FAMethodPrompt,
    loginWith2FA,
    disable2FA,
};
// Must equal the number of enumerators above: disable2FA, the last, is 40. It also sizes the table
// in actionText(), so a new action needs its enumerator, its text at the same position and this
// count raised.
inline constexpr int kTelemetraActionCount = 41;
std::string_view actionText(TelemetraAction action);

// The factories take label text, not this enum, so a caller converts first, as in
// std::string(labelText(TelemetraLabel::loginSuccessful)); a string_view does not turn into a
// std::string implicitly.
enum class TelemetraLabel {
    enterOrganizationIdSuccessful,
    enterOrganizationIdUnsuccessful,
    loginSuccessful,
    loginUnsuccessful,
    enabledLaunchAppOnLogin,
    disabledLaunchAppOnLogin,
    enabledWhenAppLaunches,
    disabledWhenAppLaunches,
    enabledWhenUsingUntrustedWiFi,
    disabledWhenUsingUntrustedWiFi,
    logoutInitiatedByApp,
    logoutInitiatedByUser,
};
std::string_view labelText(TelemetraLabel label);

// A two-factor step's label: its prefix, the method's raw text ("totp", "sms", "recovery"), "`".
struct TwoFactorEventLabel {
    enum class Kind {
        prompt,
        verificationUnsuccessful,
        verificationSuccessful,
        setupAlternative,
        skipAlternative,
        disable
    };
    Kind kind;
    std::string method;

    // Built anew on each call from the current kind and method.
    std::string text() const;
    static std::string_view prefix(Kind kind);
};

// One event as the screens raise it. App, Main and Preferences events carry no label; 2FA events
// carry a two-factor label or none; the others an optional text. Only VPN events carry a
// completion, run once the send has finished either way.
class TelemetraEvent {
  public:
    // Takes no label, so label() stays nullopt and the request leaves out "el".
    static TelemetraEvent app(TelemetraAction action) { return {TelemetraCategory::app, action}; }
    static TelemetraEvent onboarding(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::onboarding, action, std::move(label)};
    }
    static TelemetraEvent login(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::login, action, std::move(label)};
    }
    static TelemetraEvent main(TelemetraAction action) { return {TelemetraCategory::main, action}; }
    // The completion is set after construction because the constructor takes none.
    // Telemetra::send() forwards it for this category alone.
    static TelemetraEvent vpn(TelemetraAction action, std::optional<std::string> label = {},
                              std::function<void()> completion = {}) {
        TelemetraEvent e{TelemetraCategory::vpn, action, std::move(label)};
        e.completion_ = std::move(completion);
        return e;
    }
    static TelemetraEvent preferences(TelemetraAction action) {
        return {TelemetraCategory::preferences, action};
    }
    static TelemetraEvent general(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::general, action, std::move(label)};
    }
    static TelemetraEvent autoConnect(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::autoConnect, action, std::move(label)};
    }
    static TelemetraEvent vpnProtocol(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::vpnProtocol, action, std::move(label)};
    }
    static TelemetraEvent account(TelemetraAction action, std::optional<std::string> label = {}) {
        return {TelemetraCategory::account, action, std::move(label)};
    }
    // The label becomes text here, so later changes to the caller's TwoFactorEventLabel do not
    // reach the event. No label stays nullopt instead of becoming an empty text.
    static TelemetraEvent twoFactor(TelemetraAction action, std::optional<TwoFactorEventLabel> label = {}) {
        return {TelemetraCategory::twoFactor, action,
                label ? std::optional<std::string>(label->text()) : std::nullopt};
    }

    TelemetraCategory category() const { return category_; }
    TelemetraAction action() const { return action_; }
    const std::optional<std::string>& label() const { return label_; }
    // May be empty, even for a VPN event; test it before calling.
    const std::function<void()>& completion() const { return completion_; }

  private:
    // Not explicit on purpose of use: the factories' braced returns, such as
    // {TelemetraCategory::app, action}, need an implicit constructor.
    TelemetraEvent(TelemetraCategory c, TelemetraAction a, std::optional<std::string> label = {})
        : category_(c), action_(a), label_(std::move(label)) {}

    TelemetraCategory category_;
    TelemetraAction action_;
    // nullopt and an empty string differ: the first omits "el", the second sends it empty.
    std::optional<std::string> label_;
    std::function<void()> completion_;
};

}  // namespace orbis
