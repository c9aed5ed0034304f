#pragma once

#include <memory>
#include <optional>
#include <string>

#include "2FA/Setup2FAFlowHandlers.h"
#include "2FA/Setup2FAFlowUIPresenter.h"
#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/API/TwoFactorModels.h"
#include "Shared/API/TwoFactorSetupFlowProtocol.h"
#include "Shared/Promise.h"

namespace platform {
class NotificationCenter;
}

namespace orbis {

class API;
class AppSettings;
class OrganizationSettingsStorable;
class Telemetra;
class TelemetraEvent;
class TwoFactorConfigurationRepository;

// Sets up a second factor (authenticator app or SMS codes) and removes one: decides the next
// screen, sends each step's request on API::twoFactorAPIManager (with the set-up token of a forced
// sign-in set-up when there is one) and reports the "2FA" events.
//
// A set-up's promise is fulfilled when a method was enabled: after the member confirmed the
// recovery codes (signed out by then), or at once when the backend returned none. It is rejected
// when the set-up token expires during a step (the window goes back to the last sign-in screen
// first). Closing the window mid-way leaves it pending, so the same set-up goes on when the window
// is opened again; a flow that is released, or a new start that replaces the set-up, drops the
// resolver, which then rejects with BrokenPromiseError. Nothing waits for ever behind a closed
// window.
//
// Main thread only; request answers are handled on the main queue with the flow held weakly. Made
// with std::make_shared: the screens hold it weakly as their handler.
class Setup2FAFlow final : public TwoFactorSetupFlowProtocol,
                           public Setup2FAChooseMethodHandler,
                           public Setup2FAPhoneNumberHandler,
                           public Setup2FASMSCodeHandler,
                           public Setup2FASuggestTOTPAppHandler,
                           public Setup2FATOTPCodeHandler,
                           public Setup2FARecoveryCodesHandler,
                           public std::enable_shared_from_this<Setup2FAFlow> {
  public:
    Setup2FAFlow(API& api, AppSettings& appSettings, const OrganizationSettingsStorable& organizationSettings,
                 const TwoFactorConfigurationRepository& twoFactorConfigurationRepository,
                 std::shared_ptr<Telemetra> telemetra, std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter,
                 platform::NotificationCenter* center = nullptr);

    // TwoFactorSetupFlowProtocol
    void start(bool forced, Resolver<void> seal) override;
    void startSMSSetup(Resolver<void> seal) override;
    void startTOTPSetup(Resolver<void> seal) override;
    void remove(TwoFactorAuthMethod method, Resolver<void> seal) override;
    std::optional<std::string> setupToken() const override { return setupToken_; }
    void setSetupToken(std::optional<std::string> token) override { setupToken_ = std::move(token); }
    std::shared_ptr<Telemetra> telemetra() const override { return telemetra_; }

    // The removal with its answer: the set-up token the backend returns when the member removed
    // the last method the organization demands (the member must then set one up again), else none.
    void remove(TwoFactorAuthMethod method, Resolver<std::optional<TwoFactorSetupToken>> seal);

    // Setup2FAChooseMethodHandler
    void chooseTOTPMethod() override;
    void chooseSMSMethod() override;
    // Setup2FAPhoneNumberHandler
    void enableSMSMethod(const std::string& phoneNumber, setup2fa::FailureCallback onFailure) override;
    // Setup2FASMSCodeHandler
    void activateSMSMethod(const std::string& code, setup2fa::FailureCallback onFailure) override;
    void resendSMSCode(const std::string& phoneNumber, setup2fa::SuccessCallback onSuccess,
                       setup2fa::FailureCallback onFailure) override;
    // Setup2FASuggestTOTPAppHandler
    void requestTOTPActivationKey(setup2fa::SuccessCallback onSuccess,
                                  setup2fa::FailureCallback onFailure) override;
    // Setup2FATOTPCodeHandler
    void activateTOTPMethod(const std::string& code, const TwoFactorActivationKey& activationKey,
                            setup2fa::FailureCallback onFailure) override;
    // Setup2FARecoveryCodesHandler
    void recoveryCodesDidFinish() override;

    // A method was enabled: the recovery codes when there are any, else the end of the set-up.
    void didFinishSetup(TwoFactorAuthMethod::Method method,
                        const std::optional<TwoFactorRecoveryCodesList>& recoveryCodes);
    // The organization forces a second factor and exactly one stored method is enabled.
    bool shouldSuggestAlternativeMethod() const;

    void setUIPresenter(std::weak_ptr<Setup2FAFlowUIPresenter> presenter) {
        uiPresenter_ = std::move(presenter);
    }
    // True while a set-up waits to be settled.
    bool isPending() const { return seal_.has_value(); }

  private:
    void report(const TelemetraEvent& event) const;
    void clear();
    // The step failed: an expired set-up token ends the set-up; anything else goes to the screen.
    void handleStepFailure(const ErrorPtr& error, const setup2fa::FailureCallback& onFailure);
    void activate(TwoFactorAuthMethod::Method method, const std::string& code,
                  std::optional<std::string> token, setup2fa::FailureCallback onFailure);

    API& api_;
    AppSettings& appSettings_;
    const OrganizationSettingsStorable& organizationSettings_;
    const TwoFactorConfigurationRepository& twoFactorConfigurationRepository_;
    std::shared_ptr<Telemetra> telemetra_;
    std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter_;
    platform::NotificationCenter* center_;
    std::optional<Resolver<void>> seal_;
    std::optional<std::string> setupToken_;
};

}  // namespace orbis
