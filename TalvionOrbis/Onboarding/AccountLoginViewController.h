#pragma once

#include <memory>
#include <optional>

#include <QUrl>

#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Onboarding/OnboardingViewController.h"
#include "Shared/Promise.h"
#include "time/Scheduler.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QShowEvent;

namespace platform::workspace {
class Workspace;
}

namespace orbis {

class Authenticator;
class BackendHosts;
class ErrorView;
class OrganizationManager;
class PrimaryButton;
class SecureTextInput;
class Telemetra;
class TextInput;
enum class Environment;

// The password sign-in screen: e-mail address and password for the organization entered before.
// The address is checked when the member leaves its field (trimmed first, until it was once found
// invalid; from then on every edit checks it as typed). The button is enabled only while both
// texts are non-empty and valid. A refusal of the credentials turns both inputs red until the
// next keystroke; every backend message shows in the banner as plain text. Success asks the
// delegate for the VPN-profile screen; a sign-in that first had to set up a second factor goes
// back to the last sign-in screen. The password is never trimmed and never logged.
class AccountLoginViewController : public OnboardingViewController, public TextInputDelegate {
  public:
    AccountLoginViewController(OrganizationManager& organizationManager,
                               std::shared_ptr<Authenticator> authenticator,
                               platform::workspace::Workspace& workspace,
                               std::shared_ptr<Telemetra> telemetra,
                               platform::Scheduler& scheduler = platform::Scheduler::system(),
                               QWidget* parent = nullptr);
    ~AccountLoginViewController() override;

    void resetState() override;

    void textInputDidBeginEditing(TextInput& input) override;
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput& input) override;
    void textInputDidSubmit(TextInput& input) override;

    // The sign-in button's action.
    void signIn();
    // The link's action: the control panel's "/forgot-password" page of the stored environment.
    void openForgotPasswordPage();
    // That page for a stored environment; none for an unknown one or a panel address that is not set.
    static std::optional<QUrl> forgotPasswordUrl(const BackendHosts& hosts,
                                                 std::optional<Environment> environment);

    bool validateEmailRealtime() const { return validateEmailRealtime_; }
    bool resetInputsStateOnType() const { return resetInputsStateOnType_; }
    QLabel* signInText() const { return signInText_; }
    QLabel* descriptionText() const { return descriptionText_; }
    TextInput* emailInputField() const { return emailInputField_; }
    SecureTextInput* passwordInputField() const;
    PrimaryButton* signInButton() const { return signInButton_; }
    QLabel* forgotPasswordText() const { return forgotPasswordText_; }
    QPushButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    ErrorView* errorView() const { return errorView_; }

  protected:
    void setupView() override;
    void mousePressEvent(QMouseEvent* event) override;
    // The keyboard starts in the e-mail field when the screen appears without the focus.
    void showEvent(QShowEvent* event) override;

  private:
    void stackLinkWhenTooWide();
    void handleLoginError(const ErrorPtr& error);
    void resignInputsFocus();
    void setInputsEnabled(bool enabled);
    void showError(const QString& message);
    void hideError();
    // The invalid-address hint at the e-mail input, in place of any banner.
    void showInvalidEmailHint();
    bool validateEmail();
    bool validatePassword();
    void updateSignInButton();

    OrganizationManager& manager_;
    std::shared_ptr<Authenticator> authenticator_;
    platform::workspace::Workspace& workspace_;
    std::shared_ptr<Telemetra> telemetra_;
    bool validateEmailRealtime_ = false;
    bool resetInputsStateOnType_ = false;
    bool spinning_ = false;
    QLabel* signInText_;
    QLabel* descriptionText_;
    ErrorView* errorView_;
    TextInput* emailInputField_;
    TextInput* passwordInputField_;
    PrimaryButton* signInButton_;
    QLabel* forgotPasswordText_;
    QPushButton* forgotPasswordButton_;
    QBoxLayout* link_ = nullptr;
};

}  // namespace orbis
