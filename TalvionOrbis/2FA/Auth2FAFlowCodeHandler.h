#pragma once

#include <functional>
#include <string>

#include "Shared/API/TwoFactorAuthMethodData.h"
#include "Shared/Promise.h"

namespace orbis {

// What the code-entry and recovery-code screens ask of the sign-in flow. The screens hold their
// handler weakly; every answer comes back on the main queue.
class Auth2FAFlowCodeHandler {
  public:
    using FailureCallback = std::function<void(const ErrorPtr&)>;

    virtual ~Auth2FAFlowCodeHandler() = default;

    // Checks `code` for `method`. A wrong code (any error but an invalid two-factor token) goes to
    // `onFailure` and the sign-in stays open for another try.
    virtual void verify(const std::string& code, const TwoFactorAuthMethodData& method,
                        FailureCallback onFailure = {}) = 0;
    // Has the backend send the SMS code for `token` again.
    virtual void resendCode(const std::string& token, std::function<void()> onSuccess = {},
                            FailureCallback onFailure = {}) = 0;
    // Moves the sign-in to the alternative the code screen was shown with (SMS only).
    virtual void switchToAlternativeMethod(const TwoFactorAuthMethodData& alternative) = 0;
    // Shows the recovery-code screen for the sign-in of `token`.
    virtual void switchToRecoveryCode(const std::string& token) = 0;
};

}  // namespace orbis
