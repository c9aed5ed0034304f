/*
 * Drives the tray icon from the application state and passes the user's clicks on. Each
 * appStateDidChange notification carries an AppState, from which the image and the tooltip are
 * both redrawn; no state is kept here beyond the name of the current image. A left click goes to
 * onToggleStatusBarButton, and the menu's one item ends in the quit function given at
 * construction.
 */
#include "Main/StatusBarHelper.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include "Core/AppState.h"
#include "Core/AppStateManager.h"
#include "Core/NotificationNames.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {

StatusBarHelper::StatusBarHelper(const AppStateSource& appStateManager, std::function<void()> quit,
                                 platform::NotificationCenter& center)
    : appStateManager_(appStateManager),
      quit_(std::move(quit)),
      statusBarItem_(std::make_unique<QSystemTrayIcon>()),
      quitMenu_(std::make_unique<QMenu>()) {
    // The icon, tooltip and menu are in place before show(), so the tray item never appears blank
    // of them.
    setupButton();
    setupQuitMenu();
    stateObservation_ = platform::Observation(
        center, center.addObserver(NotificationName::appStateDidChange, nullptr,
                                   [this](const platform::Notification& n) { updateVpnStatus(n); }));
    statusBarItem_->show();
}

// Defined here, where QMenu is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it.
StatusBarHelper::~StatusBarHelper() = default;

QRect StatusBarHelper::buttonGeometry() const { return statusBarItem_->geometry(); }

void StatusBarHelper::setImage(const char* name) {
    imageName_ = name;
    // If no image is found under the name, the tray gets an empty icon, while imageName_ still
    // holds the requested name.
    const auto image = imageNamed(name);
    statusBarItem_->setIcon(image ? QIcon(QPixmap::fromImage(*image)) : QIcon());
}

void StatusBarHelper::setupButton() {
    setImage(kDisconnectedImage);
    statusBarItem_->setToolTip(toolTip(AppState::disconnected(nullptr, std::nullopt, std::nullopt)));
    QObject::connect(statusBarItem_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) { toggleStatusBarButton(reason); });
}

void StatusBarHelper::setupQuitMenu() {
    // The menu's text is read once, here; nothing in this class sets it again.
    QAction* item = quitMenu_->addAction(QString::fromStdString(localized("quit")));
    item->setObjectName("quit");
    QObject::connect(item, &QAction::triggered, this, [this] { quit(); });
    // The tray shows this menu itself on a right click (Context activation).
    statusBarItem_->setContextMenu(quitMenu_.get());
}

void StatusBarHelper::updateVpnStatus(const platform::Notification& notification) {
    const auto* state = notification.value<AppState>(NotificationUserInfoKey::currentAppState);
    // A notification without a state changes nothing: the last image and tooltip stay.
    if (!state) return;
    updateImage(*state);
    statusBarItem_->setToolTip(toolTip(*state));
}

QString StatusBarHelper::toolTip(const AppState& state) {
    const auto& bundle = state.bundle();
    // A missing name and an empty one count alike as no gateway. Connected with the name "Paris"
    // gives the "connected_to" text with Paris filled in; connected with "" gives the plain
    // "connected" text, not a sentence that breaks off.
    const std::optional<std::string> gateway = bundle && bundle->name && !bundle->name->empty()
                                                   ? bundle->name
                                                   : std::optional<std::string>();
    const auto text = [](const char* key) { return QString::fromStdString(localized(key)); };
    switch (state.kind()) {
        case AppState::Case::connected:
            return gateway ? text("status_item_tooltip_connected_to").arg(QString::fromStdString(*gateway))
                           : text("status_item_tooltip_connected");
        case AppState::Case::connecting:
            return gateway ? text("status_item_tooltip_connecting_to").arg(QString::fromStdString(*gateway))
                           : text("status_item_tooltip_connecting");
        case AppState::Case::disconnecting:
            return text("status_item_tooltip_disconnecting");
        case AppState::Case::disconnected:
            return text("status_item_tooltip_disconnected");
        case AppState::Case::inactive:
            break;
    }
    return text("status_item_tooltip_inactive");
}

void StatusBarHelper::updateImage(const AppState& state) {
    // Connecting and disconnecting share the disconnected image; the tooltip alone tells them
    // apart.
    setImage(state.kind() == AppState::Case::connected ? kConnectedImage : kDisconnectedImage);
}

void StatusBarHelper::toggleStatusBarButton(QSystemTrayIcon::ActivationReason reason) {
    // Context is the right click (the tray pops the menu up); a double click already came as a
    // Trigger for its first click.
    if (reason != QSystemTrayIcon::Trigger) return;
    if (onToggleStatusBarButton) onToggleStatusBarButton(statusBarItem_.get());
}

void StatusBarHelper::quit() {
    if (quit_) quit_();
}

}  // namespace orbis
