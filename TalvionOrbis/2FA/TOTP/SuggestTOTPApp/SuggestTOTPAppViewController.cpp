/*
 * Asks the set-up flow for an authenticator key when "next" is pressed and keeps the button in
 * step with the request. A press turns the button off and shows the spinner; the answer comes back
 * through two callbacks, and the flow, not this widget, moves on to the next screen. The button is
 * turned on again in requestFailed or when the screen is next shown.
 */
#include "2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.h"

#include <QPointer>
#include <QShowEvent>

#include "2FA/TwoFactorScreen.h"
#include "Common/Views/AlertDialog.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Logger/AppLogger.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
const QSize kButtonSize{156, 28};
constexpr int kBottomInset = 46;
}  // namespace

SuggestTOTPAppViewController::SuggestTOTPAppViewController(
    std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler, QWidget* parent)
    : QWidget(parent), handler_(std::move(handler)) {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(QString::fromStdString(localized("2fa_download_totp_app_title")),
                              QString::fromStdString(localized("2fa_download_totp_app_subtitle")));
    actionButton_ = new PrimaryButton(this);
    actionButton_->setTitle(QString::fromStdString(localized("next")));
    actionButton_->setFixedSize(kButtonSize);
    QObject::connect(actionButton_, &QAbstractButton::clicked, this, [this] { buttonPressed(); });
}

void SuggestTOTPAppViewController::requestActivationKey(PrimaryButton& button) {
    button.setEnabled(false);
    button.progressIndicator().show(*button.titleLabel());
    const auto handler = handler_.lock();
    if (!handler) return;
    // The answer can arrive after this widget was destroyed; the QPointer is null by then and both
    // callbacks do nothing.
    QPointer<SuggestTOTPAppViewController> weak(this);
    handler->requestTOTPActivationKey(
        [weak] {
            // Only the spinner goes on success. The button stays off while the flow moves on, so a
            // second press cannot ask for another key; showEvent turns it on if the member comes
            // back.
            if (weak) weak->actionButton_->progressIndicator().hide();
        },
        [weak](const ErrorPtr& error) {
            if (weak) weak->requestFailed(error);
        });
}

void SuggestTOTPAppViewController::requestFailed(const ErrorPtr& error) {
    const QString message = twofactor::displayText(error);
    LOG_ERROR("[Suggest TOTP app] Could not get the authenticator key: " + message.toStdString());
    actionButton_->progressIndicator().hide();
    actionButton_->setEnabled(true);
    showErrorAlert(this, QString(), message);
}

void SuggestTOTPAppViewController::resetState() {
    // Leaves the button's enabled state alone, unlike showEvent.
    actionButton_->progressIndicator().hide();
}

void SuggestTOTPAppViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Resetting on those would turn the button on while a request is still running.
    if (event->spontaneous()) return;
    actionButton_->progressIndicator().hide();
    actionButton_->setEnabled(true);
}

void SuggestTOTPAppViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    twofactor::layoutHeadlines(*this, *headlinesView_);
    twofactor::placeCentredAtBottom(*this, *actionButton_, kBottomInset);
}

}  // namespace orbis
