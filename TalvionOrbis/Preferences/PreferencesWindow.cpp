/*
 * Ties the preferences window, its toolbar and its controller together. A chosen tab goes from the
 * toolbar to the controller's delegate; on closing, the window drops its screen and then informs
 * its own delegate. Both delegates are held weakly, so someone else must keep them alive.
 */
#include "Preferences/PreferencesWindow.h"

#include <QCloseEvent>

#include "Core/NotificationNames.h"
#include "Preferences/PreferencesToolbar.h"
#include "Shared/Localization.h"

namespace orbis {

PreferencesWindow::PreferencesWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PreferencesWindow"));
    setMinimumSize(560, 420);
}

void PreferencesWindow::setContentViewController(QWidget* screen) {
    // takeCentralWidget hands over ownership, so the old screen must be deleted here. deleteLater
    // waits for the event loop, so a screen whose own handler led here is not destroyed in
    // mid-call. The new screen must not be the current one.
    if (auto* old = takeCentralWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (screen) setCentralWidget(screen);
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    setContentViewController(nullptr);
    if (auto delegate = preferencesWindowDelegate.lock()) {
        // Reset before the call, so a repeated close finds no delegate; it must be set again to
        // hear of a later close.
        preferencesWindowDelegate.reset();
        delegate->preferencesWindowDidClose();
    }
}

PreferencesWindowController::PreferencesWindowController() = default;

PreferencesWindowController::~PreferencesWindowController() {
    *alive_ = false;
    // The window may be the one whose close is being handled right now.
    if (window_) window_->deleteLater();
}

std::unique_ptr<PreferencesWindowController> PreferencesWindowController::instantiate(
    std::vector<PreferencesToolbarItem> items, platform::NotificationCenter& center) {
    std::unique_ptr<PreferencesWindowController> controller(new PreferencesWindowController());
    // Has no parent, so the controller's destructor disposes of it.
    controller->window_ = new PreferencesWindow();
    controller->preferenceItems = items;
    auto* self = controller.get();
    // The window is deleted later than the controller, so a tab can still be clicked in between.
    // The flag expires with the controller and keeps the callback off a dangling self.
    std::weak_ptr<bool> alive = controller->alive_;
    controller->toolbar_ = new PreferencesToolbar(
        items,
        [self, alive](PreferencesToolbarItem item) {
            if (alive.expired()) return;
            if (auto delegate = self->delegate.lock()) delegate->showScreen(item);
        },
        center, controller->window_);
    controller->window_->addToolBar(Qt::TopToolBarArea, controller->toolbar_);
    controller->windowDidLoad(center);
    return controller;
}

void PreferencesWindowController::windowDidLoad(platform::NotificationCenter& center) {
    // Sets the first title; the observation only covers later changes.
    languageDidChange();
    languageObservation_ = platform::observe(center, NotificationName::languageDidChange, nullptr,
                                             [this](const platform::Notification&) { languageDidChange(); });
}

void PreferencesWindowController::languageDidChange() {
    if (window_) window_->setWindowTitle(QString::fromStdString(localized("preferences")));
}

void PreferencesWindowController::close() {
    if (window_) window_->close();
}

}  // namespace orbis
