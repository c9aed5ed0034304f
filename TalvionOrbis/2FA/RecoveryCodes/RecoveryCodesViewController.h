#pragma once

#include <memory>

#include <QWidget>

#include "2FA/RecoveryCodes/RecoveryCodesDataProvider.h"
#include "2FA/Setup2FAFlowHandlers.h"
#include "Onboarding/NavigationController.h"
#include "Shared/API/TwoFactorAuthMethod.h"

class QLabel;

namespace orbis {

class CenteredHeadlinesView;
class PrimaryButton;

// The end of a set-up: the recovery codes in a framed grid (rows of 4, "SF Mono Regular" 12, white,
// centred) above the done button. The button and the window's close button both ask for a
// confirmation (a narrow alert over the window); only its primary action ends the set-up. The codes
// are shown, never logged.
class RecoveryCodesViewController : public QWidget, public NavigationController {
  public:
    RecoveryCodesViewController(TwoFactorAuthMethod::Method method,
                                std::shared_ptr<RecoveryCodesDataProvider> dataProvider,
                                std::weak_ptr<Setup2FARecoveryCodesHandler> handler,
                                QWidget* parent = nullptr);

    TwoFactorAuthMethod::Method method() const { return method_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    PrimaryButton* actionButton() const { return actionButton_; }
    QWidget* gridViewContainer() const { return gridViewContainer_; }
    // The code labels, row by row.
    const std::vector<std::vector<QLabel*>>& codeLabels() const { return codeLabels_; }

    void actionButtonPressed() { showConfirmationAlert(); }
    void closeRequested() override { showConfirmationAlert(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  public:
    // The headlines, the codes and the button one under another: the window grows to it where a
    // larger system font needs more than the designed height.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:

  private:
    void setupGrid();
    void showConfirmationAlert();

    TwoFactorAuthMethod::Method method_;
    std::shared_ptr<RecoveryCodesDataProvider> dataProvider_;
    std::weak_ptr<Setup2FARecoveryCodesHandler> handler_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    PrimaryButton* actionButton_ = nullptr;
    QWidget* gridViewContainer_ = nullptr;
    std::vector<std::vector<QLabel*>> codeLabels_;
    int gridHeight_ = 0;
};

}  // namespace orbis
