#pragma once

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"

#include <QMessageBox>

namespace orbis {

class AppCoordinator;

// Answers the application-level events: launch (the system-information line, then the
// coordinator), activation ("appDidBecomeActive"), a reopen (a second start) and a clicked
// notification (both the coordinator's showMainWindow), and every request to quit, through the
// quit gate:
// - disconnected or inactive: the application ends at once;
// - connecting, connected or disconnecting: the quit is deferred; the "Disconnect from Gateway"
//   event is sent (its completion comes once the send settled, 2.5 s later, or at once without a
//   gateway); then, unless "disconnectAlertOnQuit" is set or the request came from a signal, the
//   member confirms (No keeps the application running and the setting as it was); then "willQuit"
//   is posted, the tunnel is disconnected and the application ends when the state reaches
//   disconnected or inactive, or, when it does not within kQuitSettleLimit (a helper or IKEv2
//   layer that never reports), at that limit with a log line.
// Main thread only.
class AppDelegate final {
  public:
    // `exit` ends the event loop with a code (QCoreApplication::exit by default); `scheduler` times
    // the wait for the tunnel to settle.
    explicit AppDelegate(std::function<void(int)> exit = {},
                         platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                         platform::Scheduler& scheduler = platform::Scheduler::system());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    enum class TerminateReply { terminateNow, terminateCancel, terminateLater };

    // How long a confirmed quit waits for the tunnel to settle before the application ends anyway.
    // Above the helper's own stop limit for openvpn (10 s), so that an orderly stop still completes.
    static constexpr std::chrono::seconds kQuitSettleLimit{15};

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Always false.
    bool applicationShouldHandleReopen();
    // The quit gate. `fromSignal`: a session ending (SIGTERM, SIGINT), which skips the alert.
    TerminateReply applicationShouldTerminate(bool fromSignal = false);
    // The application's quit: the gate, and the end at once when it says so. A request while a
    // deferred one is pending does nothing more.
    void terminate(bool fromSignal = false);
    // A clicked notification.
    void userNotificationCenterDidActivateNotification();

    const std::shared_ptr<AppCoordinator>& appCoordinator() const { return appCoordinator_; }
    bool disconnectOnQuit() const { return disconnectOnQuit_; }
    bool isTerminationPending() const { return terminationPending_; }
    // The confirmation while it is shown.
    QMessageBox* quitConfirmation() const { return quitConfirmation_; }
    // The quit confirmation as it is shown, not yet shown: "vpn_is_active" over "are_you_sure", the
    // buttons "yes" (object name "yes") and "no", and the check box "suppression", sized from its
    // texts. The caller owns it.
    static QMessageBox* makeQuitConfirmation(QWidget* parent = nullptr);

  private:
    void startApplication();
    void prepareToQuit(bool skipConfirmation);
    void showQuitConfirmation();
    void disconnectAndQuit();
    void onAppStateDidChange(const platform::Notification& notification);
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    std::function<void(int)> exit_;
    platform::NotificationCenter& center_;
    platform::Scheduler& scheduler_;
    platform::Scheduler::TimerId settleLimitTimer_ = platform::Scheduler::kNoTimer;
    std::weak_ptr<AppCoordinator> delegate_;
    std::shared_ptr<AppCoordinator> appCoordinator_;
    bool disconnectOnQuit_ = false;
    bool terminationPending_ = false;
    bool terminated_ = false;
    QPointer<QMessageBox> quitConfirmation_;
    platform::Observation stateObservation_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orbis
