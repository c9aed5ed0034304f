#pragma once

#include <memory>

#include <QWidget>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "Common/Views/ProgressIndicator.h"
#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Onboarding/NavigationController.h"
#include "Shared/API/TwoFactorAuthMethodData.h"
#include "time/Scheduler.h"

namespace orbis {

class CenteredHeadlinesView;
class CodeInput;

// The sign-in's recovery-code entry: ten upper-case letter-or-digit boxes that send the code once
// the tenth is filled (or at Return with ten). While the flow checks it the boxes are off and a
// spinner shows under them; a refusal brings them back with the code kept and the message under
// them. Typed codes never reach the log.
class RecoveryCodeInputViewController : public QWidget,
                                        public CodeInputDelegate,
                                        public NavigationController {
  public:
    static constexpr int kCodeLength = 10;

    RecoveryCodeInputViewController(TwoFactorAuthMethodData authMethodData,
                                    std::weak_ptr<Auth2FAFlowCodeHandler> handler, QWidget* parent = nullptr,
                                    platform::Scheduler& scheduler = platform::Scheduler::system());

    const TwoFactorAuthMethodData& authMethodData() const { return authMethodData_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    CodeInput* codeInputField() const { return codeInputField_; }
    QWidget* placeholder() const { return placeholder_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }

    void codeInputDidBeginEditing(CodeInput& input) override;
    void codeInputDidChange(CodeInput& input) override;
    void codeInputDidEndEditing(CodeInput&) override {}
    void codeInputDidSubmit(CodeInput& input) override;
    void codeInputDidRejectInput(CodeInput& input) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void verifyCode();
    void verifyFailed(const ErrorPtr& error);
    void dismissTooltip();

    TwoFactorAuthMethodData authMethodData_;
    std::weak_ptr<Auth2FAFlowCodeHandler> handler_;
    ProgressIndicator progressIndicator_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    CodeInput* codeInputField_ = nullptr;
    QWidget* placeholder_ = nullptr;
};

}  // namespace orbis
