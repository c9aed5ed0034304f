/*
 * Wraps both texts in a data provider shared with the new screen and returns a raw pointer, so
 * without a parent the caller must delete it.
 */
#include "2FA/TwoFactorScreensFactory.h"

#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"

namespace orbis {

Choose2FAMethodViewController* TwoFactorScreensFactory::makeChooseMethodScreen(
    const std::string& title, const std::string& subtitle,
    std::weak_ptr<Setup2FAChooseMethodHandler> delegate, QWidget* parent) {
    return new Choose2FAMethodViewController(std::make_shared<Choose2FAMethodDataProvider>(title, subtitle),
                                             std::move(delegate), parent);
}

}  // namespace orbis
