#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "2FA/Choose2FAMethod/Choose2FAMethodDataProvider.h"
#include "2FA/Setup2FAFlowHandlers.h"
#include "Onboarding/NavigationController.h"

class QVBoxLayout;

namespace orbis {

class CenteredHeadlinesView;
class TwoFactorMethodView;

// The first screen of a set-up: the headlines, then a row with an "enable" button for the
// authenticator app and one for SMS codes. A press hands the choice to the set-up flow, held
// weakly (a choice made after the flow has gone does nothing).
class Choose2FAMethodViewController : public QWidget, public NavigationController {
  public:
    static constexpr int kSideInset = 40;
    static constexpr int kTopInset = 42;
    static constexpr int kMinimumBottomInset = 20;
    static constexpr int kSpacing = 16;
    static constexpr int kHeadlinesSpacing = 32;

    Choose2FAMethodViewController(std::shared_ptr<Choose2FAMethodDataProvider> dataProvider,
                                  std::weak_ptr<Setup2FAChooseMethodHandler> delegate,
                                  QWidget* parent = nullptr);

    void resetState() override {}

    const Choose2FAMethodDataProvider& dataProvider() const { return *choose2FAMethodDataProvider_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    // The method rows in order (TOTP, SMS).
    const std::vector<TwoFactorMethodView*>& methodViews() const { return methodViews_; }

  private:
    void setupUI();
    void didChoose(TwoFactorAuthMethod::Method method);

    std::shared_ptr<Choose2FAMethodDataProvider> choose2FAMethodDataProvider_;
    QVBoxLayout* stackView_ = nullptr;
    std::weak_ptr<Setup2FAChooseMethodHandler> delegate_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    std::vector<TwoFactorMethodView*> methodViews_;
};

}  // namespace orbis
