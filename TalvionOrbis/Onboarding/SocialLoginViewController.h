#pragma once

#include <memory>

#include "Common/Views/ProgressIndicator.h"
#include "Onboarding/OnboardingViewController.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Promise.h"
#include "notification/NotificationCenter.h"

class QLabel;
class QPushButton;

namespace orbis {

class AttributedLabel;
class Authenticator;
class LoginMethodButton;
class Telemetra;

// The browser sign-in screen of google, azureAD and okta: its button starts the sign-in in the
// default browser (Authenticator::webLogin) and a spinner covers it while the backend is polled.
// When the member comes back to the application before finishing ("appDidBecomeActive", observed
// only while a sign-in is pending), a hint offers to abandon the attempt (Authenticator::cancel).
// Success asks the delegate for the VPN-profile screen; a sign-in that first had to set up a second
// factor goes back to the last sign-in screen; failures other than a cancel show a critical alert.
// With forceLogin the sign-in starts as soon as the screen is built.
class SocialLoginViewController : public OnboardingViewController {
  public:
    SocialLoginViewController(
        OrganizationStore& organizationManager, std::shared_ptr<Authenticator> authenticator,
        AuthMethod authMethod, bool forceLogin, std::shared_ptr<Telemetra> telemetra,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
        QWidget* parent = nullptr);
    ~SocialLoginViewController() override;

    void resetState() override;

    // The sign-in button's action.
    void startLogin();
    // The hint button's action.
    void cancelLogin();

    AuthMethod authMethod() const { return authMethod_; }
    bool forceLogin() const { return forceLogin_; }
    bool isObservingAppActivation() const { return observing_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }
    QLabel* signInText() const { return signInText_; }
    AttributedLabel* descriptionText() const { return descriptionText_; }
    LoginMethodButton* signInButton() const { return signInButton_; }
    AttributedLabel* loginIssueText() const { return loginIssueText_; }
    QPushButton* loginIssueButton() const { return loginIssueButton_; }

    // The side image of a method: "GoogleLoginImage", "AzureADLoginImage", "OktaLoginImage", else none.
    static std::optional<std::string> loginImageName(AuthMethod method);

  protected:
    void setupView() override;

  private:
    void appDidBecomeActive();
    void stopObserving();

    std::shared_ptr<Authenticator> authenticator_;
    AuthMethod authMethod_;
    bool forceLogin_;
    std::shared_ptr<Telemetra> telemetra_;
    platform::NotificationCenter& center_;
    ProgressIndicator progressIndicator_;
    bool spinning_ = false;
    bool observing_ = false;
    platform::Observation activation_;
    QLabel* signInText_;
    AttributedLabel* descriptionText_;
    LoginMethodButton* signInButton_;
    AttributedLabel* loginIssueText_;
    QPushButton* loginIssueButton_;
};

}  // namespace orbis
