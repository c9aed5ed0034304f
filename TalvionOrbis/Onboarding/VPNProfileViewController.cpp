/*
 * Runs the injected installer when the button is pressed and turns its two outcomes into onSuccess
 * or onFailure.
 */
#include "Onboarding/VPNProfileViewController.h"

#include <QPointer>

#include "Logger/AppLogger.h"

namespace orbis {

VPNProfileViewController::VPNProfileViewController(VPNProfileInstaller installer, QWidget* parent)
    : PermissionViewController({"you_will_be_asked_to_add_vpn_profile",
                                "need_your_permission_to_add_vpn_profile", "if_you_click_deny"},
                               parent),
      installer_(std::move(installer)) {}

void VPNProfileViewController::installProfile() {
    // An empty std::function would throw when called, so a missing installer counts as a failed
    // installation.
    if (!installer_) {
        LOG_ERROR("[VPNProfileViewController] No profile installer; the profile cannot be installed.");
        if (onFailure) onFailure();
        return;
    }
    // The installer may finish after the screen is gone; the QPointer is then null and neither
    // callback runs.
    QPointer<VPNProfileViewController> self(this);
    installer_(
        [self] {
            if (self && self->onSuccess) self->onSuccess();
        },
        [self](std::exception_ptr) {
            if (self && self->onFailure) self->onFailure();
        });
}

}  // namespace orbis
