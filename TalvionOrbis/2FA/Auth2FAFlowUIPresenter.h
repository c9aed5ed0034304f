#pragma once

#include <memory>
#include <optional>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "Shared/API/TwoFactorAuthMethodData.h"

namespace orbis {

// The screens of a sign-in with a second factor (the two-factor coordinator). The flow holds its
// presenter weakly: with the presenter gone, the screen steps are skipped.
class Auth2FAFlowUIPresenter {
  public:
    virtual ~Auth2FAFlowUIPresenter() = default;

    // The code-entry screen for `flowMethod`, offering `alternateFlowMethod` when present, wired to
    // `handler`; opens the two-factor window when it is not open.
    virtual void showVerifyCode(const TwoFactorAuthMethodData& flowMethod,
                                const std::optional<TwoFactorAuthMethodData>& alternateFlowMethod,
                                std::weak_ptr<Auth2FAFlowCodeHandler> handler) = 0;
    // The recovery-code screen for `authMethodData`, wired to `handler`.
    virtual void showEnterRecoveryCode(const TwoFactorAuthMethodData& authMethodData,
                                       std::weak_ptr<Auth2FAFlowCodeHandler> handler) = 0;
    // Leaves the two-factor screens for the sign-in screen before them; nothing without a window.
    virtual void popToLastLoginScreen() = 0;
};

}  // namespace orbis
