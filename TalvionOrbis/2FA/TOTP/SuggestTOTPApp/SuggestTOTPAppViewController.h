#pragma once

#include <memory>

#include <QWidget>

#include "2FA/Setup2FAFlowHandlers.h"
#include "Onboarding/NavigationController.h"

namespace orbis {

class CenteredHeadlinesView;
class PrimaryButton;

// Tells the member to install an authenticator app; "next" asks the set-up flow for the app's key
// (button off, spinner over its title). The flow shows the QR screen itself. A failed request
// hides the spinner, turns the button on again, shows the message in an alert sheet and is logged.
class SuggestTOTPAppViewController : public QWidget, public NavigationController {
  public:
    explicit SuggestTOTPAppViewController(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler,
                                          QWidget* parent = nullptr);

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    PrimaryButton* actionButton() const { return actionButton_; }

    void buttonPressed() { requestActivationKey(*actionButton_); }
    void resetState() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void requestActivationKey(PrimaryButton& button);
    void requestFailed(const ErrorPtr& error);

    std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    PrimaryButton* actionButton_ = nullptr;
};

}  // namespace orbis
