#pragma once

#include <functional>
#include <memory>
#include <string>

#include "2FA/Setup2FAFlowHandlers.h"
#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/API/TwoFactorModels.h"

namespace orbis {

// The screens of setting up and removing a second factor (the two-factor coordinator). The set-up
// flow holds its presenter weakly and passes itself as every handler; with the presenter gone the
// flow still sends its requests and events but shows nothing.
class Setup2FAFlowUIPresenter {
  public:
    virtual ~Setup2FAFlowUIPresenter() = default;

    virtual void showChooseMethod(bool forced, std::weak_ptr<Setup2FAChooseMethodHandler> handler) = 0;
    virtual void showEnterPhoneNumber(std::weak_ptr<Setup2FAPhoneNumberHandler> handler) = 0;
    virtual void showVerifySetupSMSCode(const std::string& phoneNumber,
                                        std::weak_ptr<Setup2FASMSCodeHandler> handler) = 0;
    virtual void showRecoveryCodes(const TwoFactorRecoveryCodesList& codesList,
                                   TwoFactorAuthMethod::Method method,
                                   std::weak_ptr<Setup2FARecoveryCodesHandler> handler) = 0;
    // Asks the member to confirm the removal of `method`; either button closes the window first.
    virtual void showDisablePermissionAlert(TwoFactorAuthMethod::Method method, bool isLastMandatory,
                                            std::function<void()> onAccept,
                                            std::function<void()> onDecline) = 0;
    virtual void showSuggestTOTPApp(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler) = 0;
    virtual void showQRCode(const TwoFactorActivationKey& activationKey, std::function<void()> onProceed) = 0;
    virtual void showVerifySetupTOTPCode(const TwoFactorActivationKey& activationKey,
                                         std::weak_ptr<Setup2FATOTPCodeHandler> handler) = 0;
    // Closes the window, tells the owner, and with `logout` signs the member out.
    virtual void finish(bool logout) = 0;
    virtual void popToLastLoginScreen() = 0;
};

}  // namespace orbis
