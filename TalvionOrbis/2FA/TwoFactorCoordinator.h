#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/Auth2FAFlowUIPresenter.h"
#include "2FA/Setup2FAFlowUIPresenter.h"
#include "2FA/TwoFactorWindowController.h"
#include "Onboarding/NavigationWindow.h"

namespace platform {
class DispatchQueue;
class Scheduler;
}  // namespace platform

namespace orbis {

class OrganizationStore;
class UserSessionManager;

// Told when the two-factor window closes or a set-up ends.
class TwoFactorCoordinatorDelegate {
  public:
    virtual ~TwoFactorCoordinatorDelegate() = default;
    virtual void twoFactorCoordinatorDidFinish() = 0;
};

// What the two-factor screens are built with (defaults: the system clock, the main queue, the
// system locale's region).
struct TwoFactorScreenServices {
    platform::Scheduler* scheduler = nullptr;
    platform::DispatchQueue* queue = nullptr;
    // The country the phone number screen shows first; none: the system locale's.
    std::optional<QString> currentRegion;
};

// Puts every two-factor screen on screen for the sign-in flow (Auth2FAFlowUIPresenter) and the
// set-up flow (Setup2FAFlowUIPresenter). It joins a navigation window that is already open (the
// onboarding window during sign-in) or makes its own, and registers there as a data source (the
// two-factor screens) and as a delegate. The owner hears twoFactorCoordinatorDidFinish() when the
// window closes and when a set-up ends; a close with the title-bar button also runs
// onWindowCloseButtonPressed.
//
// Lives in a std::shared_ptr (the window and the flows hold it weakly). Main thread only.
class TwoFactorCoordinator final : public Auth2FAFlowUIPresenter,
                                   public Setup2FAFlowUIPresenter,
                                   public NavigationWindowDataSource,
                                   public NavigationWindowDelegate,
                                   public TwoFactorAlertViewControllerDelegate,
                                   public std::enable_shared_from_this<TwoFactorCoordinator> {
  public:
    TwoFactorCoordinator(UserSessionManager& userSessionManager, const OrganizationStore& organizationStore,
                         TwoFactorScreenServices services = {});
    ~TwoFactorCoordinator() override;

    std::weak_ptr<TwoFactorCoordinatorDelegate> delegate;
    std::function<void()> onWindowCloseButtonPressed;

    // The first open navigation window, else a window of its own; then registers on it.
    void attachWindow();
    // Shows, centres on the screen, raises and activates the window, when there is one.
    void bringWindowToFront(const QObject* sender = nullptr);
    NavigationWindow* window() const { return window_; }
    // Whether the window is one this coordinator made.
    bool ownsWindow() const { return twoFactorWindowController_ != nullptr; }

    // Auth2FAFlowUIPresenter
    void showVerifyCode(const TwoFactorAuthMethodData& flowMethod,
                        const std::optional<TwoFactorAuthMethodData>& alternateFlowMethod,
                        std::weak_ptr<Auth2FAFlowCodeHandler> handler) override;
    void showEnterRecoveryCode(const TwoFactorAuthMethodData& authMethodData,
                               std::weak_ptr<Auth2FAFlowCodeHandler> handler) override;
    void popToLastLoginScreen() override;

    // Setup2FAFlowUIPresenter
    void showChooseMethod(bool forced, std::weak_ptr<Setup2FAChooseMethodHandler> handler) override;
    void showEnterPhoneNumber(std::weak_ptr<Setup2FAPhoneNumberHandler> handler) override;
    void showVerifySetupSMSCode(const std::string& phoneNumber,
                                std::weak_ptr<Setup2FASMSCodeHandler> handler) override;
    void showRecoveryCodes(const TwoFactorRecoveryCodesList& codesList, TwoFactorAuthMethod::Method method,
                           std::weak_ptr<Setup2FARecoveryCodesHandler> handler) override;
    void showDisablePermissionAlert(TwoFactorAuthMethod::Method method, bool isLastMandatory,
                                    std::function<void()> onAccept, std::function<void()> onDecline) override;
    void showSuggestTOTPApp(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler) override;
    void showQRCode(const TwoFactorActivationKey& activationKey, std::function<void()> onProceed) override;
    void showVerifySetupTOTPCode(const TwoFactorActivationKey& activationKey,
                                 std::weak_ptr<Setup2FATOTPCodeHandler> handler) override;
    // Closes the window (the delegate hears it), tells the delegate again, then with `logout`
    // signs the member out (not initiated by the member).
    void finish(bool logout) override;

    // The headlines and button titles of the removal confirmation.
    static TwoFactorAlertHeadlines disablePermissionHeadlines(TwoFactorAuthMethod::Method method,
                                                              bool isLastMandatory);
    static std::pair<std::string, std::string> disablePermissionActionTitles(bool isLastMandatory);

    // NavigationWindowDataSource
    QWidget* viewController(const Screen& screen) override;
    // NavigationWindowDelegate
    void navigationWindowDidClose(bool isButtonAction) override;
    // TwoFactorAlertViewControllerDelegate: the window closes before the action runs.
    void twoFactorAlertDidChooseAction() override;

  private:
    void show(const Screen& screen);

    UserSessionManager& userSessionManager_;
    const OrganizationStore& organizationStore_;
    TwoFactorScreenServices services_;
    std::unique_ptr<TwoFactorWindowController> twoFactorWindowController_;
    QPointer<NavigationWindow> window_;
};

}  // namespace orbis
