#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "2FA/Setup2FAFlowHandlers.h"
#include "2FA/TwoFactorAlertContent.h"
#include "2FA/VerifyCodeAdapter.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/API/TwoFactorAuthMethodData.h"
#include "Shared/API/TwoFactorModels.h"

namespace orbis {

// One screen of the navigation window, with what it carries. The sign-in screens come from the
// onboarding coordinator, the eight two-factor screens (chooseSetupMethod to enterRecoveryCode)
// from the two-factor coordinator. Handlers are held weakly: a screen never keeps its flow alive.
class Screen {
  public:
    enum class Case {
        chooseLogin,
        googleLogin,
        azureADLogin,
        oktaLogin,
        chooseSetupMethod,
        enableSMS,
        verifyCode,
        showRecoveryCodes,
        showAlert,
        suggestTOTPApp,
        scanQRCode,
        enterRecoveryCode,
        welcome,
        accountLogin,
        vpnProfile,
    };

    struct ChooseLogin {
        std::vector<AuthMethod> authMethods;
    };
    struct GoogleLogin {
        bool forceLogin = false;
    };
    struct AzureADLogin {
        bool forceLogin = false;
    };
    struct OktaLogin {
        bool forceLogin = false;
    };
    struct ChooseSetupMethod {
        std::string title;
        std::string subtitle;
        std::weak_ptr<Setup2FAChooseMethodHandler> handler;
    };
    struct EnableSMS {
        std::weak_ptr<Setup2FAPhoneNumberHandler> handler;
    };
    struct VerifyCode {
        std::shared_ptr<VerifyCodeAdapter> adapter;
    };
    struct ShowRecoveryCodes {
        TwoFactorAuthMethod::Method method;
        TwoFactorRecoveryCodesList codesList;
        std::weak_ptr<Setup2FARecoveryCodesHandler> handler;
    };
    struct ShowAlert {
        TwoFactorAlertHeadlines headlines;
        TwoFactorAlertAction primaryAction;
        std::optional<TwoFactorAlertAction> secondaryAction;
    };
    struct SuggestTOTPApp {
        std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler;
    };
    struct ScanQRCode {
        TwoFactorActivationKey activationKey;
        std::function<void()> onProceed;
    };
    struct EnterRecoveryCode {
        TwoFactorAuthMethodData authMethodData;
        std::weak_ptr<Auth2FAFlowCodeHandler> handler;
    };
    struct Welcome {};
    struct AccountLogin {};
    struct VpnProfile {};

    // The alternatives in the order of Case.
    using Payload = std::variant<ChooseLogin, GoogleLogin, AzureADLogin, OktaLogin, ChooseSetupMethod,
                                 EnableSMS, VerifyCode, ShowRecoveryCodes, ShowAlert, SuggestTOTPApp,
                                 ScanQRCode, EnterRecoveryCode, Welcome, AccountLogin, VpnProfile>;

    // From any payload, e.g. Screen(Screen::Welcome{}).
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Payload, T&&>>>
    Screen(T&& payload) : payload_(std::forward<T>(payload)) {}  // NOLINT: implicit on purpose

    static Screen chooseLogin(std::vector<AuthMethod> authMethods) {
        return ChooseLogin{std::move(authMethods)};
    }
    static Screen googleLogin(bool forceLogin) { return GoogleLogin{forceLogin}; }
    static Screen azureADLogin(bool forceLogin) { return AzureADLogin{forceLogin}; }
    static Screen oktaLogin(bool forceLogin) { return OktaLogin{forceLogin}; }
    static Screen welcome() { return Welcome{}; }
    static Screen accountLogin() { return AccountLogin{}; }
    static Screen vpnProfile() { return VpnProfile{}; }

    Case kind() const { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    // The payload when the screen is of that case, else null.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&payload_);
    }

    // The content width the window gives the screen: 770 for vpnProfile, 500 for the others.
    int preferredWidth() const;
    // The content height: none (the screen keeps its own) for showAlert and vpnProfile, else 350.
    std::optional<int> preferredHeight() const;
    // Whether the back and forward controls may show: not on showRecoveryCodes, showAlert, welcome
    // and vpnProfile.
    bool allowsNavigation() const;
    // One of the eight two-factor screens, which returning to the last sign-in screen discards.
    bool isTwoFactor() const;

  private:
    Payload payload_;
};

// The case's name, for log lines and test messages.
const char* name(Screen::Case kind);

}  // namespace orbis
