/*
 * Shows a two-factor alert in a modal window and blocks until it is closed. A press tells the
 * controller, which closes the window, and the button's wrapper then notes the real handler, which
 * present() runs after deleting the window. A dismissal instead reaches the close handler through
 * done(). The window's handler pointer separates the two paths: a press clears it first, so the
 * close handler stays silent.
 */
#include "2FA/Alert/TwoFactorAlertWindowController.h"

#include <QEvent>
#include <QVBoxLayout>

#include "Common/Views/Palette.h"
#include "Common/Views/ViewUtilities.h"

namespace orbis {

TwoFactorAlertWindow::TwoFactorAlertWindow(QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), parentWindow_(parent ? parent->window() : nullptr) {
    setWindowTitle(QStringLiteral("Talvion Orbis"));
    setModal(true);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::background());
    setPalette(colours);
    // Lets the alert follow its parent's window when that moves or changes size.
    if (parentWindow_) parentWindow_->installEventFilter(this);
}

void TwoFactorAlertWindow::done(int result) {
    QDialog::done(result);
    if (auto* told = handler) {
        // Cleared before the call, so a repeated done() cannot report the same closing twice.
        handler = nullptr;
        told->alertWindowDidClose();
    }
}

void TwoFactorAlertWindow::centreOnParent() {
    if (parentWindow_) centerOver(*this, *parentWindow_);
}

bool TwoFactorAlertWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWindow_ && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        centreOnParent();
    // The event is only observed; the parent still receives it.
    return QDialog::eventFilter(watched, event);
}

void TwoFactorAlertWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Places the alert for the first time, since the filter ignores events while it is hidden.
    centreOnParent();
}

void TwoFactorAlertWindowController::present(
    QWidget* parent, const TwoFactorAlertViewController::Headlines& headlines,
    const TwoFactorAlertViewController::Action& primaryAction,
    const std::optional<TwoFactorAlertViewController::Action>& secondaryAction, bool narrow,
    std::function<void()> onClose) {
    TwoFactorAlertWindowController controller;
    controller.closeHandler_ = std::move(onClose);

    // The buttons only note their handler: it runs once the modal loop has ended.
    std::function<void()> chosen;
    auto noting = [&chosen](const TwoFactorAlertViewController::Action& action) {
        TwoFactorAlertViewController::Action copy{action.title, {}};
        // An action without a handler stays without one, so chosen remains empty and nothing runs
        // at the end.
        if (action.handler) copy.handler = [&chosen, handler = action.handler] { chosen = handler; };
        return copy;
    };
    std::optional<TwoFactorAlertViewController::Action> secondary;
    if (secondaryAction) secondary = noting(*secondaryAction);

    QPointer<TwoFactorAlertWindow> window = new TwoFactorAlertWindow(parent);
    controller.window_ = window;
    auto* content =
        new TwoFactorAlertViewController(headlines, noting(primaryAction), secondary, window.data());
    const int width = narrow ? kNarrowWidth : kRegularWidth;
    content->setFixedSize(width, content->heightForWidth(width));
    content->setDelegate(&controller);
    auto* layout = new QVBoxLayout(window.data());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Ties the window's size to the content's fixed size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    window->handler = &controller;

    window->exec();
    // The window goes with its parent when that is destroyed during the loop.
    if (window) {
        // The controller is a local, so the window must not call it while being deleted.
        window->handler = nullptr;
        delete window.data();
    }
    // With the window gone, the handler may open another one.
    if (chosen) chosen();
}

void TwoFactorAlertWindowController::twoFactorAlertDidChooseAction() {
    if (!window_) return;
    window_->handler = nullptr;
    window_->done(QDialog::Accepted);
}

void TwoFactorAlertWindowController::alertWindowDidClose() {
    if (closeHandler_) closeHandler_();
}

}  // namespace orbis
