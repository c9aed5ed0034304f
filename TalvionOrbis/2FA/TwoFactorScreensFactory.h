#pragma once

#include <memory>
#include <string>

#include "2FA/Setup2FAFlowHandlers.h"

class QWidget;

namespace orbis {

class Choose2FAMethodViewController;

// Builds the set-up screens that need more than their payload.
class TwoFactorScreensFactory {
  public:
    // The method choice under `title` and `subtitle`, holding `delegate` weakly.
    static Choose2FAMethodViewController* makeChooseMethodScreen(
        const std::string& title, const std::string& subtitle,
        std::weak_ptr<Setup2FAChooseMethodHandler> delegate, QWidget* parent = nullptr);
};

}  // namespace orbis
