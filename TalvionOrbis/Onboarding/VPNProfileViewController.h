#pragma once

#include <exception>
#include <functional>

#include "Onboarding/NavigationController.h"
#include "Onboarding/PermissionViewController.h"

namespace orbis {

// Installs the system VPN profile with the stored VPN credentials; without credentials it calls
// `onFailure` at once. (The connection helper's VPNProfileManager::installProfile.)
using VPNProfileInstaller =
    std::function<void(std::function<void()> onSuccess, std::function<void(std::exception_ptr)> onFailure)>;

// The last onboarding screen, shown when the VPN helper is not in place: explains that installing
// it asks for an administrator's password (pkexec); its button installs the profile. Success runs
// `onSuccess`, any failure `onFailure` (the error is not shown); the button stays usable, and each
// press starts a new installation.
class VPNProfileViewController : public PermissionViewController, public NavigationController {
  public:
    explicit VPNProfileViewController(VPNProfileInstaller installer, QWidget* parent = nullptr);

    std::function<void()> onSuccess;
    std::function<void()> onFailure;

    void installProfile();

  protected:
    void gotIt() override { installProfile(); }

  private:
    VPNProfileInstaller installer_;
};

}  // namespace orbis
