/*
 * Lets one code screen serve two set-ups and a sign-in by giving it a different adapter for each.
 * An adapter is built with its own copies of the flow's data and a weak handler; the screen first
 * reads the texts and flow(), then sends the member's actions through the same object. Operations
 * that don't apply to a set-up have empty bodies, so the screen can call the interface without
 * knowing which adapter it holds.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "2FA/Setup2FAFlowHandlers.h"
#include "2FA/VerifyCodeAdapter.h"
#include "Shared/API/TwoFactorModels.h"

namespace orbis {

// The code screen while SMS codes are set up: the code goes to the set-up flow's activation, a
// resend to the same number.
class VerifySetupSMSCodeAdapter final : public VerifyCodeAdapter {
  public:
    // Parameters and fields share names: inside the parentheses the parameter is meant, so the
    // moves read from the arguments.
    VerifySetupSMSCodeAdapter(std::string phoneNumber, std::weak_ptr<Setup2FASMSCodeHandler> handler)
        : phoneNumber(std::move(phoneNumber)), handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    std::string buttonTitle() const override;
    VerifyCodeFlow flow() const override { return VerifyCodeFlow::setup(TwoFactorAuthMethod::Method::sms); }
    void verify(const std::string& code, FailureCallback onFailure) override;
    void resendCode(std::function<void()> onSuccess, FailureCallback onFailure) override;
    // A set-up concerns one method, so there is no other method or recovery code to switch to.
    void switchToAlternativeMethod() override {}
    void switchToRecoveryCode() override {}

    // Used twice: shown in the subtitle and passed as the destination of a resend.
    std::string phoneNumber;
    std::weak_ptr<Setup2FASMSCodeHandler> handler;
};

// The code screen while an authenticator app is set up: the code goes with the key's token.
class VerifySetupTOTPCodeAdapter final : public VerifyCodeAdapter {
  public:
    VerifySetupTOTPCodeAdapter(TwoFactorActivationKey activationKey,
                               std::weak_ptr<Setup2FATOTPCodeHandler> handler)
        : activationKey(std::move(activationKey)), handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    std::string buttonTitle() const override;
    VerifyCodeFlow flow() const override { return VerifyCodeFlow::setup(TwoFactorAuthMethod::Method::totp); }
    void verify(const std::string& code, FailureCallback onFailure) override;
    // No code is sent out for this method, so there is nothing to repeat; neither callback is
    // called.
    void resendCode(std::function<void()>, FailureCallback) override {}
    void switchToAlternativeMethod() override {}
    void switchToRecoveryCode() override {}

    // Kept whole until verify, which passes it on together with the typed code.
    TwoFactorActivationKey activationKey;
    std::weak_ptr<Setup2FATOTPCodeHandler> handler;
};

// The code screen of a sign-in's second factor.
class VerifyAuthCodeAdapter final : public VerifyCodeAdapter {
  public:
    // An empty alternateFlowMethod means the sign-in offers no other method.
    VerifyAuthCodeAdapter(TwoFactorAuthMethodData flowMethod,
                          std::optional<TwoFactorAuthMethodData> alternateFlowMethod,
                          std::weak_ptr<Auth2FAFlowCodeHandler> handler)
        : flowMethod(std::move(flowMethod)),
          alternateFlowMethod(std::move(alternateFlowMethod)),
          handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    // The screen reads this just when it makes an enable button.
    std::string buttonTitle() const override { return {}; }
    VerifyCodeFlow flow() const override {
        // Built anew from the fields on each call, so it carries the same method and alternate
        // that verify and the switch use.
        return VerifyCodeFlow::auth(flowMethod.method.method, alternateFlowMethod);
    }
    void verify(const std::string& code, FailureCallback onFailure) override;
    void resendCode(std::function<void()> onSuccess, FailureCallback onFailure) override;
    void switchToAlternativeMethod() override;
    void switchToRecoveryCode() override;

    // Its token also identifies the sign-in step for a resend and for the switch to a recovery
    // code.
    TwoFactorAuthMethodData flowMethod;
    std::optional<TwoFactorAuthMethodData> alternateFlowMethod;
    std::weak_ptr<Auth2FAFlowCodeHandler> handler;
};

// "verify_phone_number_subtitle" with the number filled in (as plain text, in one pass).
std::string verifyPhoneNumberSubtitle(const std::string& phoneNumber);

}  // namespace orbis
