#pragma once

#include <functional>
#include <string>

#include "Shared/API/TwoFactorModels.h"
#include "Shared/Promise.h"

namespace orbis {

// What the two-factor set-up screens ask of the set-up flow, one small interface per screen. The
// screens hold the flow weakly through them and call them on the main thread; `onSuccess` takes
// nothing and `onFailure` the error, both optional.
namespace setup2fa {
using SuccessCallback = std::function<void()>;
using FailureCallback = std::function<void(const ErrorPtr&)>;
}  // namespace setup2fa

// The method choice screen.
class Setup2FAChooseMethodHandler {
  public:
    virtual ~Setup2FAChooseMethodHandler() = default;
    virtual void chooseTOTPMethod() = 0;
    virtual void chooseSMSMethod() = 0;
};

// The phone number entry screen: sends the first SMS code to `phoneNumber`.
class Setup2FAPhoneNumberHandler {
  public:
    virtual ~Setup2FAPhoneNumberHandler() = default;
    virtual void enableSMSMethod(const std::string& phoneNumber, setup2fa::FailureCallback onFailure) = 0;
};

// The code screen while SMS codes are set up.
class Setup2FASMSCodeHandler {
  public:
    virtual ~Setup2FASMSCodeHandler() = default;
    virtual void activateSMSMethod(const std::string& code, setup2fa::FailureCallback onFailure) = 0;
    virtual void resendSMSCode(const std::string& phoneNumber, setup2fa::SuccessCallback onSuccess,
                               setup2fa::FailureCallback onFailure) = 0;
};

// The authenticator-app suggestion screen: asks the backend for the app's key.
class Setup2FASuggestTOTPAppHandler {
  public:
    virtual ~Setup2FASuggestTOTPAppHandler() = default;
    virtual void requestTOTPActivationKey(setup2fa::SuccessCallback onSuccess,
                                          setup2fa::FailureCallback onFailure) = 0;
};

// The code screen while an authenticator app is set up.
class Setup2FATOTPCodeHandler {
  public:
    virtual ~Setup2FATOTPCodeHandler() = default;
    virtual void activateTOTPMethod(const std::string& code, const TwoFactorActivationKey& activationKey,
                                    setup2fa::FailureCallback onFailure) = 0;
};

// The recovery codes screen, once the member is done with the codes.
class Setup2FARecoveryCodesHandler {
  public:
    virtual ~Setup2FARecoveryCodesHandler() = default;
    virtual void recoveryCodesDidFinish() = 0;
};

}  // namespace orbis
