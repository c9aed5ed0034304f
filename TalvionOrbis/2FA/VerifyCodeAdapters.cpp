/*
 * Turns the code screen's general operations into calls on the flow behind it. A forwarding
 * operation locks the weak handler, which keeps the flow alive for the length of the call, and
 * adds the data that flow needs, such as a phone number, an activation key or a token. The
 * callbacks are moved on to the flow, so the adapters hold nothing about a running request.
 */
#include "2FA/VerifyCodeAdapters.h"

#include "Common/Views/TextTemplate.h"
#include "Shared/Localization.h"

namespace orbis {

std::string verifyPhoneNumberSubtitle(const std::string& phoneNumber) {
    // The template helper works on QString, so the text goes from UTF-8 to QString and back.
    return fillArguments(QString::fromStdString(localized("verify_phone_number_subtitle")),
                         {QString::fromStdString(phoneNumber)})
        .toStdString();
}

std::string VerifySetupSMSCodeAdapter::title() const {
    return localized("verify_phone_number_title");
}

std::string VerifySetupSMSCodeAdapter::subtitle() const {
    return verifyPhoneNumberSubtitle(phoneNumber);
}

std::string VerifySetupSMSCodeAdapter::buttonTitle() const {
    return localized("verify_sms_code_button_title");
}

void VerifySetupSMSCodeAdapter::verify(const std::string& code, FailureCallback onFailure) {
    // With the handler gone, onFailure isn't called either, so a caller can't count on an answer.
    if (const auto flow = handler.lock()) flow->activateSMSMethod(code, std::move(onFailure));
}

void VerifySetupSMSCodeAdapter::resendCode(std::function<void()> onSuccess, FailureCallback onFailure) {
    if (const auto flow = handler.lock())
        flow->resendSMSCode(phoneNumber, std::move(onSuccess), std::move(onFailure));
}

std::string VerifySetupTOTPCodeAdapter::title() const {
    return localized("2fa_verify_totp_code_title");
}

std::string VerifySetupTOTPCodeAdapter::subtitle() const {
    return localized("2fa_verify_totp_code_subtitle");
}

std::string VerifySetupTOTPCodeAdapter::buttonTitle() const {
    return localized("2fa_verify_totp_code_button_title");
}

void VerifySetupTOTPCodeAdapter::verify(const std::string& code, FailureCallback onFailure) {
    // The key is the one given at construction, so the code is checked against the same set-up the
    // screen was opened for.
    if (const auto flow = handler.lock()) flow->activateTOTPMethod(code, activationKey, std::move(onFailure));
}

std::string VerifyAuthCodeAdapter::title() const {
    return localized("account_2fa_methods_title");
}

std::string VerifyAuthCodeAdapter::subtitle() const {
    switch (flowMethod.method.method) {
        case TwoFactorAuthMethod::Method::totp:
            return localized("2fa_verify_totp_code_subtitle");
        case TwoFactorAuthMethod::Method::sms: {
            const auto& config = flowMethod.method.config;
            // Both the config and its number are optional; without either the subtitle is empty
            // rather than a sentence lacking its number.
            if (!config || !config->phoneNumber) return {};
            return verifyPhoneNumberSubtitle(*config->phoneNumber);
        }
        case TwoFactorAuthMethod::Method::recovery:
        case TwoFactorAuthMethod::Method::unknown:
            return {};
    }
    // Reached just for a value outside the enumerators; leaving out a default case lets compilers
    // warn when a new method isn't handled.
    return {};
}

void VerifyAuthCodeAdapter::verify(const std::string& code, FailureCallback onFailure) {
    if (const auto flow = handler.lock()) flow->verify(code, flowMethod, std::move(onFailure));
}

void VerifyAuthCodeAdapter::resendCode(std::function<void()> onSuccess, FailureCallback onFailure) {
    // A resend is identified by the token alone, while verify passes the whole method.
    if (const auto flow = handler.lock())
        flow->resendCode(flowMethod.token, std::move(onSuccess), std::move(onFailure));
}

void VerifyAuthCodeAdapter::switchToAlternativeMethod() {
    // Without an alternate method there is nothing to pass on, so the request ends here.
    if (!alternateFlowMethod) return;
    if (const auto flow = handler.lock()) flow->switchToAlternativeMethod(*alternateFlowMethod);
}

void VerifyAuthCodeAdapter::switchToRecoveryCode() {
    if (const auto flow = handler.lock()) flow->switchToRecoveryCode(flowMethod.token);
}

}  // namespace orbis
