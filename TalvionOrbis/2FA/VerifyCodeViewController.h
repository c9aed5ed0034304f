#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "2FA/VerifyCodeViewDataProvider.h"
#include "Common/Views/ProgressIndicator.h"
#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Onboarding/NavigationController.h"
#include "time/Scheduler.h"

class QVBoxLayout;

namespace orbis {

class CenteredHeadlinesView;
class CodeInput;
class CountdownTimerView;
class LinkButton;
class PrimaryButton;

// The screen on which a six-digit one-time code is typed, for every flow: SMS or authenticator set-up
// and a sign-in's second factor. Its adapter gives the texts and the flow, which decides the
// controls (VerifyCodeViewDataProvider); a code goes to the adapter, and only a refusal comes back:
// the boxes are emptied, the caret goes into the first one and the message shows under them. A
// resend hides its link behind a 60-second countdown. Typed codes never reach the log.
class VerifyCodeViewController : public QWidget, public CodeInputDelegate, public NavigationController {
  public:
    using ViewType = VerifyCodeViewType;
    static constexpr int kCodeLength = 6;
    static constexpr int kResendSeconds = 60;

    explicit VerifyCodeViewController(std::shared_ptr<VerifyCodeAdapter> adapter, QWidget* parent = nullptr,
                                      platform::Scheduler& scheduler = platform::Scheduler::system());
    ~VerifyCodeViewController() override;

    const std::shared_ptr<VerifyCodeAdapter>& adapter() const { return adapter_; }
    const VerifyCodeViewDataProvider& dataProvider() const { return dataProvider_; }
    const std::optional<platform::TimePoint>& resendDate() const { return resendDate_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    CodeInput* codeInputField() const { return codeInputField_; }
    PrimaryButton* enableButton() const { return enableButton_; }
    CountdownTimerView* timerView() const { return timerView_; }
    LinkButton* resendButton() const { return resendButton_; }
    LinkButton* recoveryButton() const { return recoveryButton_; }
    LinkButton* alternateMethodButton() const { return alternateMethodButton_; }
    QWidget* placeholder() const { return placeholder_; }
    QWidget* middleStackView() const { return middleStackView_; }
    QWidget* bottomStackView() const { return bottomStackView_; }
    // The controls laid out in the bottom column, in order.
    std::vector<QWidget*> bottomControls() const;
    // Which controls take input now.
    VerifyCodeControlsState controlsState() const;

    // The buttons' actions.
    void enableButtonPressed() { verifySMSCode(); }
    void resendButtonPressed() { resendCode(); }
    void alternateButtonPressed() { switchToAlternateMethod(); }
    void recoveryButtonPressed();

    void codeInputDidBeginEditing(CodeInput& input) override;
    void codeInputDidChange(CodeInput& input) override;
    void codeInputDidEndEditing(CodeInput&) override {}
    void codeInputDidSubmit(CodeInput& input) override;
    void codeInputDidRejectInput(CodeInput& input) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void setupViews();
    void layoutViews();
    void apply(const VerifyCodeControlsState& state);
    void enableControls();
    void showSpinner();
    void hideSpinner();
    void verifySMSCode();
    void verifyFailed(const ErrorPtr& error);
    void resendCode();
    void restartResendCountdown();
    void switchToAlternateMethod();
    void dismissTooltip();

    std::shared_ptr<VerifyCodeAdapter> adapter_;
    VerifyCodeViewDataProvider dataProvider_;
    platform::Scheduler& scheduler_;
    ProgressIndicator progressIndicator_;
    std::optional<platform::TimePoint> resendDate_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    CodeInput* codeInputField_ = nullptr;
    PrimaryButton* enableButton_ = nullptr;
    CountdownTimerView* timerView_ = nullptr;
    LinkButton* resendButton_ = nullptr;
    LinkButton* recoveryButton_ = nullptr;
    LinkButton* alternateMethodButton_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* middleStackView_ = nullptr;
    QWidget* bottomStackView_ = nullptr;
    QVBoxLayout* middleLayout_ = nullptr;
    QVBoxLayout* bottomLayout_ = nullptr;
    std::vector<QWidget*> bottomControls_;
};

}  // namespace orbis
