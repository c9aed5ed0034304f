#pragma once

#include <vector>

#include "Onboarding/OnboardingViewController.h"
#include "Shared/API/AuthMethod.h"

class QLabel;

namespace orbis {

class LoginButtonsStackView;
class ButtonModel;

// The sign-in method choice: titled with the organization identifier ("login_screen_title_format"),
// the line "choose_preferred_login" under it, and one wide button per method in the organization's
// order. A press asks the delegate for that method's sign-in screen with forceLogin true.
class ChooseLoginViewController : public OnboardingViewController {
  public:
    ChooseLoginViewController(std::vector<AuthMethod> authMethods, OrganizationStore& organizationManager,
                              QWidget* parent = nullptr);

    QLabel* signInText() const { return signInText_; }
    QLabel* descriptionText() const { return descriptionText_; }
    LoginButtonsStackView* stackView() const { return stackView_; }
    const std::vector<AuthMethod>& authMethods() const { return authMethods_; }

    // The button of one method as this screen draws it (title key, images, colour, arrow).
    static std::shared_ptr<ButtonModel> buttonModel(AuthMethod method);

  protected:
    void setupView() override;

  private:
    void setupButtons();

    QLabel* signInText_;
    QLabel* descriptionText_;
    LoginButtonsStackView* stackView_;
    std::vector<AuthMethod> authMethods_;
};

}  // namespace orbis
