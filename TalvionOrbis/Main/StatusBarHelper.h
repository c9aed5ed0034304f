#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "notification/NotificationCenter.h"

class QMenu;

namespace orbis {

class AppState;
class AppStateSource;

// The application's status item: a tray icon whose image shows whether the tunnel is up
// ("StatusBarConnectedImage" when connected, "StatusBarDisconnectedImage" otherwise, from the first
// "appStateDidChange" on), a tooltip that names the state and the gateway (from the same
// notifications; "Not connected" until the first), a left click that runs onToggleStatusBarButton,
// and a right click that shows a menu with the one item "quit" (the application's quit, which
// passes its quit gate). Made once the desktop has a tray (platform::tray::TrayAvailability): making
// a tray icon earlier would have Qt decide for good that there is none. Main thread only.
class StatusBarHelper final : public QObject {
  public:
    static constexpr const char* kConnectedImage = "StatusBarConnectedImage";
    static constexpr const char* kDisconnectedImage = "StatusBarDisconnectedImage";

    StatusBarHelper(const AppStateSource& appStateManager, std::function<void()> quit,
                    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~StatusBarHelper() override;

    // What a left click does, with the status item as sender; nothing when empty.
    std::function<void(const QObject* sender)> onToggleStatusBarButton;

    QSystemTrayIcon* statusBarItem() const { return statusBarItem_.get(); }
    QMenu* quitMenu() const { return quitMenu_.get(); }
    const std::string& imageName() const { return imageName_; }
    const AppStateSource& appStateManager() const { return appStateManager_; }
    // The icon's place on screen; empty when the tray does not tell.
    QRect buttonGeometry() const;

    void updateVpnStatus(const platform::Notification& notification);
    void updateImage(const AppState& state);
    // "Talvion Orbis — Connected to <gateway>": the state in words, with the gateway's name where
    // the state has one.
    static QString toolTip(const AppState& state);
    void toggleStatusBarButton(QSystemTrayIcon::ActivationReason reason);
    void quit();

  private:
    void setupButton();
    void setupQuitMenu();
    void setImage(const char* name);

    const AppStateSource& appStateManager_;
    std::function<void()> quit_;
    std::unique_ptr<QSystemTrayIcon> statusBarItem_;
    std::unique_ptr<QMenu> quitMenu_;
    std::string imageName_;
    platform::Observation stateObservation_;
};

}  // namespace orbis
