/*
 * Builds and runs the screen where a one-time code is typed, leaving to the adapter what a code, a
 * resend or a switch means. The data provider's list decides which optional controls are made, so
 * later methods test those pointers before use. Checking, resending and switching method put the
 * controls in the busy state first; callbacks or the next showing bring them back. The resend link
 * and the countdown take turns in the bottom column, and each swap lays the screen out again.
 */
#include "2FA/VerifyCodeViewController.h"

#include <QMouseEvent>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "2FA/SMS/Views/CountdownTimerView.h"
#include "2FA/TwoFactorScreen.h"
#include "Common/Views/AlertDialog.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Logger/AppLogger.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
// The placeholder, the button and the links share one width, so both columns keep their width
// whichever controls a flow has.
const QSize kControlSize{230, 28};
const QSize kLinkSize{230, 14};
constexpr int kBottomInset = 24;

LinkButton* makeLink(const char* key) {
    return new LinkButton(QString::fromStdString(localized(key)), "SF Pro Text Light", 11, kLinkSize);
}
}  // namespace

// dataProvider_ is given the member adapter_, since the parameter has already been moved from;
// adapter_ therefore has to be initialised first.
VerifyCodeViewController::VerifyCodeViewController(std::shared_ptr<VerifyCodeAdapter> adapter,
                                                   QWidget* parent, platform::Scheduler& scheduler)
    : QWidget(parent),
      adapter_(std::move(adapter)),
      dataProvider_(adapter_),
      scheduler_(scheduler),
      progressIndicator_(Qt::white) {
    setupViews();
}

VerifyCodeViewController::~VerifyCodeViewController() = default;

// Control order follows viewTypes(): a control listed earlier sits higher in its column.
void VerifyCodeViewController::setupViews() {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(QString::fromStdString(adapter_->title()),
                              QString::fromStdString(adapter_->subtitle()));

    bottomStackView_ = twofactor::makeColumn(this, &bottomLayout_);

    codeInputField_ = new CodeInput(kCodeLength, CodeInput::Format::numeric, this, scheduler_);
    codeInputField_->setDelegate(this);

    middleStackView_ = twofactor::makeColumn(this, &middleLayout_);
    // Has to come before the loop, which turns this off again when the flow has an enable button
    // to submit with.
    codeInputField_->setAutoreturnEnabled(true);

    for (const ViewType type : dataProvider_.viewTypes()) {
        switch (type) {
            case ViewType::placeholder:
                // An empty box that reserves room for the spinner, so nothing moves when the
                // spinner appears. Adding it to the layout gives it its parent.
                placeholder_ = new QWidget();
                placeholder_->setFixedSize(kControlSize);
                middleLayout_->addWidget(placeholder_);
                break;
            case ViewType::enable:
                enableButton_ = new PrimaryButton();
                enableButton_->setTitle(QString::fromStdString(adapter_->buttonTitle()));
                enableButton_->setFixedSize(kControlSize);
                // Stays off until codeInputDidChange sees a code of full length.
                enableButton_->setEnabled(false);
                QObject::connect(enableButton_, &QAbstractButton::clicked, this,
                                 [this] { enableButtonPressed(); });
                bottomLayout_->addWidget(enableButton_, 0, Qt::AlignHCenter);
                bottomControls_.push_back(enableButton_);
                codeInputField_->setAutoreturnEnabled(false);
                break;
            case ViewType::resend:
                resendButton_ = makeLink("resend_sms_code_button_title");
                QObject::connect(resendButton_, &QAbstractButton::clicked, this,
                                 [this] { resendButtonPressed(); });
                bottomLayout_->addWidget(resendButton_, 0, Qt::AlignHCenter);
                bottomControls_.push_back(resendButton_);
                // Also marks that this screen offers a resend. The countdown itself waits until
                // after the loop, because timerView_ may not have been made yet.
                resendDate_ = scheduler_.now();
                break;
            case ViewType::timer:
                timerView_ = new CountdownTimerView(nullptr, scheduler_);
                // Hidden until restartResendCountdown puts it in the place of the resend link.
                timerView_->hide();
                bottomLayout_->addWidget(timerView_, 0, Qt::AlignHCenter);
                bottomControls_.push_back(timerView_);
                break;
            case ViewType::alternateMethod:
                alternateMethodButton_ = makeLink("2fa_use_alternate_sms_method_title");
                QObject::connect(alternateMethodButton_, &QAbstractButton::clicked, this,
                                 [this] { alternateButtonPressed(); });
                bottomLayout_->addWidget(alternateMethodButton_, 0, Qt::AlignHCenter);
                bottomControls_.push_back(alternateMethodButton_);
                break;
            case ViewType::recovery:
                recoveryButton_ = makeLink("2fa_recovery_code_action_title");
                QObject::connect(recoveryButton_, &QAbstractButton::clicked, this,
                                 [this] { recoveryButtonPressed(); });
                bottomLayout_->addWidget(recoveryButton_, 0, Qt::AlignHCenter);
                bottomControls_.push_back(recoveryButton_);
                break;
        }
    }
    // The countdown runs from the moment the screen offers a resend.
    if (resendDate_) restartResendCountdown();
}

std::vector<QWidget*> VerifyCodeViewController::bottomControls() const {
    return bottomControls_;
}

VerifyCodeControlsState VerifyCodeViewController::controlsState() const {
    // A control this flow doesn't have is reported as disabled.
    VerifyCodeControlsState state;
    state.codeInputEnabled = codeInputField_->isEnabled();
    state.enableButtonEnabled = enableButton_ && enableButton_->isEnabled();
    state.resendButtonEnabled = resendButton_ && resendButton_->isEnabled();
    state.alternateMethodButtonEnabled = alternateMethodButton_ && alternateMethodButton_->isEnabled();
    state.recoveryButtonEnabled = recoveryButton_ && recoveryButton_->isEnabled();
    return state;
}

// Sets the controls that exist and skips the others, so one state value fits every flow.
void VerifyCodeViewController::apply(const VerifyCodeControlsState& state) {
    codeInputField_->setEnabled(state.codeInputEnabled);
    codeInputField_->setInputEnabled(state.codeInputEnabled);
    if (enableButton_) enableButton_->setEnabled(state.enableButtonEnabled);
    if (resendButton_) resendButton_->setEnabled(state.resendButtonEnabled);
    if (alternateMethodButton_) alternateMethodButton_->setEnabled(state.alternateMethodButtonEnabled);
    if (recoveryButton_) recoveryButton_->setEnabled(state.recoveryButtonEnabled);
}

// The way back from the busy state, used after a failed check, after a resend that succeeded or
// failed, and when the screen is shown.
void VerifyCodeViewController::enableControls() {
    apply(VerifyCodeControlsState::idle(!codeInputField_->code().isEmpty()));
}

void VerifyCodeViewController::showSpinner() {
    // The spinner goes over the button's title where the flow calls for it, otherwise into the
    // placeholder; with neither control, none is shown. hideSpinner repeats the same test so that
    // it stops the one started here.
    if (VerifyCodeViewDataProvider::showsSpinnerInButton(adapter_->flow()) && enableButton_)
        enableButton_->progressIndicator().show(*enableButton_->titleLabel());
    else if (placeholder_)
        progressIndicator_.show(*placeholder_);
}

void VerifyCodeViewController::hideSpinner() {
    if (VerifyCodeViewDataProvider::showsSpinnerInButton(adapter_->flow()) && enableButton_)
        enableButton_->progressIndicator().hide();
    else
        progressIndicator_.hide();
}

// Runs for any kind of code, not just SMS, since the adapter chooses the destination. There is no
// success callback: after an accepted code the controls stay busy until the flow moves on or the
// screen is shown again.
void VerifyCodeViewController::verifySMSCode() {
    apply(VerifyCodeControlsState::busy());
    twofactor::endEditing(*this);
    showSpinner();
    LOG_INFO("[Verify code] Did enter verification code");
    // The answer may arrive after the screen is deleted; the QPointer is null by then and the
    // callback does nothing.
    QPointer<VerifyCodeViewController> weak(this);
    adapter_->verify(codeInputField_->code().toStdString(), [weak](const ErrorPtr& error) {
        if (weak) weak->verifyFailed(error);
    });
}

void VerifyCodeViewController::verifyFailed(const ErrorPtr& error) {
    // Comes before focus() because a disabled Qt widget can't take the keyboard focus.
    enableControls();
    hideSpinner();
    LOG_INFO("[Verify code] Verification code is invalid");
    codeInputField_->clear();
    codeInputField_->focus();
    // The tooltip comes last: a change or the start of editing dismisses it, and clearing or
    // focusing the field could cause either.
    if (auto* tooltip = codeInputField_->tooltip())
        tooltip->show(twofactor::displayText(error), *this, *codeInputField_);
}

void VerifyCodeViewController::resendCode() {
    apply(VerifyCodeControlsState::busy());
    // A resend shows its progress in the placeholder even when the flow has an enable button,
    // whose own spinner is for checking a code.
    if (placeholder_) progressIndicator_.show(*placeholder_);
    QPointer<VerifyCodeViewController> weak(this);
    adapter_->resendCode(
        [weak] {
            if (!weak) return;
            weak->progressIndicator_.hide();
            weak->enableControls();
            // Each successful resend starts a full new wait before the link returns.
            weak->resendDate_ = weak->scheduler_.now();
            weak->restartResendCountdown();
        },
        [weak](const ErrorPtr& error) {
            if (!weak) return;
            weak->progressIndicator_.hide();
            weak->enableControls();
            // The countdown isn't restarted on failure, so the resend link stays visible and the
            // member can try again at once.
            showErrorAlert(weak.data(), QString(), twofactor::displayText(error));
        });
}

// Swaps the resend link for the countdown and, when the time is up, swaps them back. Does nothing
// on a screen without a resend, where resendDate_ is empty.
void VerifyCodeViewController::restartResendCountdown() {
    if (!resendDate_) return;
    if (resendButton_) resendButton_->hide();
    if (!timerView_) return;
    timerView_->show();
    QPointer<VerifyCodeViewController> weak(this);
    timerView_->start(kResendSeconds, [weak] {
        if (!weak) return;
        if (weak->resendButton_) weak->resendButton_->show();
        if (weak->timerView_) weak->timerView_->hide();
        // Showing and hiding controls changes the height of the bottom column, which is anchored
        // at its lower edge and so needs a new top.
        weak->layoutViews();
    });
    layoutViews();
}

// The adapter reports nothing back, so the busy state lasts until this screen is left or showEvent
// resets it on a later return.
void VerifyCodeViewController::switchToAlternateMethod() {
    if (placeholder_) progressIndicator_.show(*placeholder_);
    apply(VerifyCodeControlsState::busy());
    adapter_->switchToAlternativeMethod();
}

// Leaves the controls as they are, unlike the switch to another method, so they still work when
// the member comes back.
void VerifyCodeViewController::recoveryButtonPressed() {
    adapter_->switchToRecoveryCode();
}

void VerifyCodeViewController::dismissTooltip() {
    if (auto* tooltip = codeInputField_->tooltip()) tooltip->dismiss();
}

void VerifyCodeViewController::codeInputDidBeginEditing(CodeInput&) {
    dismissTooltip();
}

void VerifyCodeViewController::codeInputDidChange(CodeInput& input) {
    dismissTooltip();
    // Deleting a digit from a complete code turns the button off again.
    if (enableButton_) enableButton_->setEnabled(input.code().size() == input.lenght());
}

void VerifyCodeViewController::codeInputDidSubmit(CodeInput& input) {
    // A submit with empty boxes left is ignored, so the adapter isn't asked to check a partial
    // code by this route.
    if (input.code().size() == input.lenght()) verifySMSCode();
}

void VerifyCodeViewController::codeInputDidRejectInput(CodeInput& input) {
    // The hint goes away with the next accepted change, when editing begins, or on a click beside
    // an unfocused field.
    if (auto* tooltip = input.tooltip())
        tooltip->show(QString::fromStdString(localized("2fa_verify_number_code_tooltip")), *this, input);
}

void VerifyCodeViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Resetting then would enable the controls and hide the spinner in the middle of a
    // request.
    if (event->spontaneous()) return;
    // Clears a busy state left by an earlier check or switch when the member navigates back here.
    enableControls();
    progressIndicator_.hide();
    layoutViews();
    // A code typed as soon as the screen appears lands in the first empty box.
    codeInputField_->focus();
}

void VerifyCodeViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

// The order matters: the middle column is placed from the code field's final geometry, so the
// field must be placed and resized before it.
void VerifyCodeViewController::layoutViews() {
    twofactor::layoutHeadlines(*this, *headlinesView_);
    twofactor::placeCentredAtBottom(*this, *bottomStackView_, kBottomInset);
    twofactor::placeCentred(*this, *codeInputField_, twofactor::kInputTop);
    // Keeps the width just computed from the hint but forces the common input height.
    codeInputField_->resize(codeInputField_->width(), twofactor::kInputHeight);
    // QRect::bottom() is the last row inside the field, hence the + 1: a field at 172 with height
    // 32 has bottom 203, so the column starts at 204 + 8 = 212.
    twofactor::placeCentred(*this, *middleStackView_, codeInputField_->geometry().bottom() + 1 + 8);
}

void VerifyCodeViewController::mousePressEvent(QMouseEvent* event) {
    // Tested before endEditing, which may take away the very focus being asked about.
    if (!codeInputField_->hasFocus()) dismissTooltip();
    twofactor::endEditing(*this);
    // Accepting the event keeps the click from travelling on to the parent widget.
    event->accept();
}

}  // namespace orbis
