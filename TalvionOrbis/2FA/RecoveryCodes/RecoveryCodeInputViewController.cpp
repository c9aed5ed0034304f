/*
 * Takes a recovery code and has the sign-in flow check it. The code field reports to this screen
 * as its delegate; a submit of full length goes to verifyCode(), which locks the field and calls
 * the handler, and verifyFailed() unlocks it again. On success, or when the token is refused, the
 * flow does not call back here, so the screen stays locked until it is left.
 */
#include "2FA/RecoveryCodes/RecoveryCodeInputViewController.h"

#include <QMouseEvent>
#include <QPointer>

#include "2FA/TwoFactorScreen.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Logger/AppLogger.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
// Reserves the spot under the boxes where the spinner is shown.
const QSize kPlaceholderSize{230, 28};
}  // namespace

RecoveryCodeInputViewController::RecoveryCodeInputViewController(
    TwoFactorAuthMethodData authMethodData, std::weak_ptr<Auth2FAFlowCodeHandler> handler, QWidget* parent,
    platform::Scheduler& scheduler)
    : QWidget(parent),
      authMethodData_(std::move(authMethodData)),
      handler_(std::move(handler)),
      progressIndicator_(Qt::white) {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(QString::fromStdString(localized("2fa_recovery_code_input_title")),
                              QString::fromStdString(localized("2fa_recovery_code_input_subtitle")));
    codeInputField_ = new CodeInput(kCodeLength, CodeInput::Format::alphanumeric, this, scheduler);
    codeInputField_->setUppercased(true);
    codeInputField_->setAutoreturnEnabled(true);
    codeInputField_->setDelegate(this);
    placeholder_ = new QWidget(this);
    placeholder_->setFixedSize(kPlaceholderSize);
}

void RecoveryCodeInputViewController::verifyCode() {
    // Both switches go off to stop a second submit during the check, and verifyFailed() has to
    // turn both on again. The code itself is not cleared, as it is read below.
    codeInputField_->setEnabled(false);
    codeInputField_->setInputEnabled(false);
    twofactor::endEditing(*this);
    progressIndicator_.show(*placeholder_);
    LOG_INFO("[Enter recovery code] Did enter recovery code");
    const auto handler = handler_.lock();
    if (!handler) return;
    // The answer may come after the screen was closed; the guarded pointer is null by then and the
    // failure is dropped.
    QPointer<RecoveryCodeInputViewController> weak(this);
    handler->verify(codeInputField_->code().toStdString(), authMethodData_, [weak](const ErrorPtr& error) {
        if (weak) weak->verifyFailed(error);
    });
}

void RecoveryCodeInputViewController::verifyFailed(const ErrorPtr& error) {
    LOG_INFO("[Enter recovery code] Recovery code is invalid");
    codeInputField_->setEnabled(true);
    codeInputField_->setInputEnabled(true);
    progressIndicator_.hide();
    if (auto* tooltip = codeInputField_->tooltip())
        tooltip->show(twofactor::displayText(error), *this, *codeInputField_);
}

void RecoveryCodeInputViewController::dismissTooltip() {
    if (auto* tooltip = codeInputField_->tooltip()) tooltip->dismiss();
}

void RecoveryCodeInputViewController::codeInputDidBeginEditing(CodeInput&) {
    dismissTooltip();
}

// Any edit removes the message about the previous code.
void RecoveryCodeInputViewController::codeInputDidChange(CodeInput&) {
    dismissTooltip();
}

void RecoveryCodeInputViewController::codeInputDidSubmit(CodeInput& input) {
    // A submit with fewer characters, such as Return after nine, is ignored without a message.
    if (input.code().size() == kCodeLength) verifyCode();
}

void RecoveryCodeInputViewController::codeInputDidRejectInput(CodeInput& input) {
    if (auto* tooltip = input.tooltip())
        tooltip->show(QString::fromStdString(localized("2fa_verify_alphanumber_code_tooltip")), *this, input);
}

// The order matters: the placeholder is placed from the field's final geometry, so the field is
// positioned and given its height first. QRect::bottom() is the last row inside the field, hence
// the + 1: a field at 100 with height 40 has bottom 139, and the placeholder goes to 148, 8 below
// it.
void RecoveryCodeInputViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    twofactor::layoutHeadlines(*this, *headlinesView_);
    twofactor::placeCentred(*this, *codeInputField_, twofactor::kInputTop);
    codeInputField_->resize(codeInputField_->width(), twofactor::kInputHeight);
    twofactor::placeCentred(*this, *placeholder_, codeInputField_->geometry().bottom() + 1 + 8);
}

void RecoveryCodeInputViewController::mousePressEvent(QMouseEvent* event) {
    // A click beside the boxes ends editing. The message is removed here only if the field had no
    // focus, which has to be asked before endEditing().
    if (!codeInputField_->hasFocus()) dismissTooltip();
    twofactor::endEditing(*this);
    event->accept();
}

}  // namespace orbis
