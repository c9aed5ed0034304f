#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Onboarding/NavigationController.h"
#include "Onboarding/OnboardingNavigationDelegate.h"
#include "Shared/Promise.h"
#include "time/Scheduler.h"

class QLabel;

namespace orbis {

class AttributedLabel;
class EnvironmentSelectorView;
class ErrorView;
class OrganizationManager;
class RadialGradientView;
class SubmitButton;
class Telemetra;
class TextInput;

// The first onboarding screen: the member types the organization identifier; the screen checks
// its form (CredentialsValidator), asks the backend for the organization's sign-in methods,
// remembers the identifier only when they arrived, and hands the methods to the delegate. A
// malformed identifier turns the input red with a tooltip and sends nothing; from then on every
// edit checks it again, as typed (trimming happens only before the first failure). Backend
// refusals show in a banner (as plain text); an unknown organization also marks the input invalid.
// Also hosts the hidden environment picker. Events: "Onboarding" / "Show Onboarding" when built,
// "Enter organization ID" with "… successful" or "… unsuccessful" (backend refusals only).
class WelcomeViewController : public QWidget, public NavigationController, public TextInputDelegate {
  public:
    WelcomeViewController(OrganizationManager& organizationManager, std::shared_ptr<Telemetra> telemetra,
                          platform::Scheduler& scheduler = platform::Scheduler::system(),
                          QWidget* parent = nullptr);
    ~WelcomeViewController() override;

    std::weak_ptr<OnboardingNavigationDelegate> delegate;

    void resetState() override;

    void textInputDidBeginEditing(TextInput& input) override;
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput& input) override;
    void textInputDidSubmit(TextInput& input) override;

    // The submit button's action.
    void submit();

    bool validateRealtime() const { return validateRealtime_; }
    bool isFetching() const { return fetching_; }
    QLabel* welcomeText() const { return welcomeText_; }
    AttributedLabel* descriptionText() const { return descriptionText_; }
    TextInput* inputField() const { return inputField_; }
    SubmitButton* submitButton() const { return submitButton_; }
    QLabel* moreDetailsText() const { return moreDetailsText_; }
    ErrorView* errorView() const { return errorView_; }
    EnvironmentSelectorView* environmentSelectorView() const { return environmentSelectorView_; }
    QWidget* environmentSelectorContainer() const { return environmentSelectorContainer_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setupInputField();
    void setupView();
    void stopProgress();
    void startProgress();
    void fetchOrganization(const QString& id);
    void handleError(const ErrorPtr& error);
    void showError(const QString& message);
    void hideError();
    void setInputInvalid(bool invalid);
    bool validate();
    void showInvalidTooltip();

    OrganizationManager& organizationManager_;
    std::shared_ptr<Telemetra> telemetra_;
    bool validateRealtime_ = false;
    bool fetching_ = false;
    RadialGradientView* gradient_;
    QLabel* welcomeText_;
    AttributedLabel* descriptionText_;
    ErrorView* errorView_;
    TextInput* inputField_;
    SubmitButton* submitButton_;
    QLabel* moreDetailsText_;
    QWidget* environmentSelectorContainer_;
    EnvironmentSelectorView* environmentSelectorView_;
};

}  // namespace orbis
