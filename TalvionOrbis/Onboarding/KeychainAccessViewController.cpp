/*
 * Hands three strings to the base screen and forwards its button action to an optional callback,
 * doing nothing while none is set.
 */
#include "Onboarding/KeychainAccessViewController.h"

namespace orbis {

KeychainAccessViewController::KeychainAccessViewController(QWidget* parent)
    : PermissionViewController({"you_will_be_asked_to_enter_keychain_password",
                                "allow_to_manage_your_secure_connections", "if_you_click_deny"},
                               parent) {}

void KeychainAccessViewController::gotIt() {
    if (onSuccess) onSuccess();
}

}  // namespace orbis
