#pragma once

#include <functional>

#include "Onboarding/PermissionViewController.h"

namespace orbis {

// Tells the member, before the first secure connection, that the system will ask for the keychain
// password. Its button runs `onSuccess` when one is set, and nothing else.
class KeychainAccessViewController : public PermissionViewController {
  public:
    explicit KeychainAccessViewController(QWidget* parent = nullptr);

    std::function<void()> onSuccess;

  protected:
    void gotIt() override;
};

}  // namespace orbis
