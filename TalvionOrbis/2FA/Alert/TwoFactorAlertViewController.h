#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "2FA/TwoFactorAlertContent.h"
#include "Onboarding/NavigationController.h"

class QVBoxLayout;

namespace orbis {

class CenteredHeadlinesView;
class LinkButton;
class PrimaryButton;

// Told that a button of a two-factor alert was pressed, before the button's handler runs. An alert
// holds its delegate weakly: once the delegate is destroyed nothing reaches it.
class TwoFactorAlertViewControllerDelegate {
  public:
    TwoFactorAlertViewControllerDelegate()
        : self_(std::make_shared<TwoFactorAlertViewControllerDelegate*>(this)) {}
    TwoFactorAlertViewControllerDelegate(const TwoFactorAlertViewControllerDelegate&)
        : TwoFactorAlertViewControllerDelegate() {}
    TwoFactorAlertViewControllerDelegate& operator=(const TwoFactorAlertViewControllerDelegate&) {
        return *this;
    }
    virtual ~TwoFactorAlertViewControllerDelegate() = default;

    virtual void twoFactorAlertDidChooseAction() = 0;

    std::weak_ptr<TwoFactorAlertViewControllerDelegate*> weakReference() const { return self_; }

  private:
    std::shared_ptr<TwoFactorAlertViewControllerDelegate*> self_;
};

// The two-factor confirmation: the headlines 40 in from both sides and 42 from the top, then 32
// below them a column (spacing 8) of the primary button (at least 156 wide, 28 high) and, when
// there is a secondary action, a 120 × 14 blue link; the column ends 24 above the bottom. A press
// tells the delegate first, then runs the button's handler. Its height follows from its width.
class TwoFactorAlertViewController : public QWidget, public NavigationController {
  public:
    using Headlines = TwoFactorAlertHeadlines;
    using Action = TwoFactorAlertAction;

    static constexpr int kSideInset = 40;
    static constexpr int kTopInset = 42;
    static constexpr int kActionsGap = 32;
    static constexpr int kBottomInset = 24;

    TwoFactorAlertViewController(Headlines headlines, Action primaryAction,
                                 std::optional<Action> secondaryAction, QWidget* parent = nullptr);

    // Held weakly.
    void setDelegate(TwoFactorAlertViewControllerDelegate* delegate);

    const Headlines& headlines() const { return headlines_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    PrimaryButton* primaryActionButton() const { return primaryActionButton_; }
    LinkButton* secondaryActionButton() const { return secondaryActionButton_; }
    QWidget* actionsStackView() const { return actionsStackView_; }

    void primaryButtonPressed();
    void secondaryButtonPressed();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  private:
    void setupViews();
    void choose(const std::function<void()>& handler);

    Headlines headlines_;
    Action primaryAction_;
    std::optional<Action> secondaryAction_;
    std::weak_ptr<TwoFactorAlertViewControllerDelegate*> delegate_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    PrimaryButton* primaryActionButton_ = nullptr;
    LinkButton* secondaryActionButton_ = nullptr;
    QWidget* actionsStackView_ = nullptr;
    QVBoxLayout* actionsLayout_ = nullptr;
};

}  // namespace orbis
