/*
 * Presents the two-factor screens for the sign-in and set-up flows in one navigation window. Each
 * show method packs its texts, payload and handler into a Screen value and passes it to show(),
 * which attaches a window first if there is none; viewController builds the widget that belongs to
 * such a value. The end is reported to the delegate from two places, finish() and
 * navigationWindowDidClose(). The coordinator must be owned by a shared_ptr, since attaching a
 * window and staying alive during delegate calls both rely on weak_from_this.
 */
#include "2FA/TwoFactorCoordinator.h"

#include <QApplication>
#include <QScreen>

#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"
#include "2FA/RecoveryCodes/RecoveryCodeInputViewController.h"
#include "2FA/RecoveryCodes/RecoveryCodesDataProvider.h"
#include "2FA/RecoveryCodes/RecoveryCodesViewController.h"
#include "2FA/SMS/EnterPhoneNumberViewController.h"
#include "2FA/TOTP/QR/QRCodeDataProvider.h"
#include "2FA/TOTP/QR/QRCodeViewController.h"
#include "2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.h"
#include "2FA/TwoFactorScreensFactory.h"
#include "2FA/VerifyCodeAdapters.h"
#include "2FA/VerifyCodeViewController.h"
#include "Common/Views/ViewUtilities.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Logger/AppLogger.h"
#include "Shared/Localization.h"
#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace orbis {

using Method = TwoFactorAuthMethod::Method;

TwoFactorCoordinator::TwoFactorCoordinator(UserSessionManager& userSessionManager,
                                           const OrganizationStore& organizationStore,
                                           TwoFactorScreenServices services)
    : userSessionManager_(userSessionManager),
      organizationStore_(organizationStore),
      services_(std::move(services)) {}

TwoFactorCoordinator::~TwoFactorCoordinator() = default;

// The window is joined with a shared pointer to this coordinator, so an object that is not owned
// by a shared_ptr cannot get one: weak_from_this() is then empty, window_ stays as it was and only
// the log tells.
void TwoFactorCoordinator::attachWindow() {
    auto self = weak_from_this().lock();
    if (!self) {
        LOG_ERROR("[TwoFactorCoordinator] Used without a shared owner; nothing is shown.");
        return;
    }
    window_ = NavigationWindow::join(window_, twoFactorWindowController_, self);
}

void TwoFactorCoordinator::bringWindowToFront(const QObject*) {
    if (!window_) return;
    // Shown before it is measured, because frameGeometry() includes the title bar and borders only
    // once the window is on screen.
    window_->show();
    // Prefers the screen the window is on and falls back to the primary one. With no screen at all
    // the window is not moved, but it is still raised.
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        window_->move(centeredOrigin(screen->availableGeometry(), window_->frameGeometry().size()));
    }
    // raise() only changes the stacking order; activateWindow() is what asks for the keyboard
    // focus.
    window_->raise();
    window_->activateWindow();
}

void TwoFactorCoordinator::show(const Screen& screen) {
    if (!window_) attachWindow();
    // The second check is needed because attachWindow() can fail. The screen is then dropped, and
    // only its kind is logged, as the payload may hold an activation key or recovery codes.
    if (!window_) {
        LOG_ERROR(std::string("[TwoFactorCoordinator] No window to show ") + name(screen.kind()));
        return;
    }
    window_->show(screen, false);
}

void TwoFactorCoordinator::showVerifyCode(const TwoFactorAuthMethodData& flowMethod,
                                          const std::optional<TwoFactorAuthMethodData>& alternateFlowMethod,
                                          std::weak_ptr<Auth2FAFlowCodeHandler> handler) {
    // Signing in, SMS set-up and authenticator set-up all use Screen::VerifyCode. The adapter is
    // what makes them differ, so viewController needs no case for each.
    show(Screen::VerifyCode{
        std::make_shared<VerifyAuthCodeAdapter>(flowMethod, alternateFlowMethod, std::move(handler))});
}

void TwoFactorCoordinator::showEnterRecoveryCode(const TwoFactorAuthMethodData& authMethodData,
                                                 std::weak_ptr<Auth2FAFlowCodeHandler> handler) {
    show(Screen::EnterRecoveryCode{authMethodData, std::move(handler)});
}

void TwoFactorCoordinator::popToLastLoginScreen() {
    // Unlike show(), this does not attach a window: without one there is nothing to go back in.
    if (window_) window_->popToLastLoginScreen();
}

void TwoFactorCoordinator::showChooseMethod(bool forced, std::weak_ptr<Setup2FAChooseMethodHandler> handler) {
    // The title and subtitle must switch together; `forced` changes nothing else, and the screen
    // and handler are the same in both cases.
    const char* title = forced ? "setup_forced_2fa_select_method_title" : "setup_2fa_select_method_title";
    const char* subtitle =
        forced ? "setup_forced_2fa_select_method_subtitle" : "setup_2fa_select_method_subtitle";
    show(Screen::ChooseSetupMethod{localized(title), localized(subtitle), std::move(handler)});
}

void TwoFactorCoordinator::showEnterPhoneNumber(std::weak_ptr<Setup2FAPhoneNumberHandler> handler) {
    show(Screen::EnableSMS{std::move(handler)});
}

void TwoFactorCoordinator::showVerifySetupSMSCode(const std::string& phoneNumber,
                                                  std::weak_ptr<Setup2FASMSCodeHandler> handler) {
    show(Screen::VerifyCode{std::make_shared<VerifySetupSMSCodeAdapter>(phoneNumber, std::move(handler))});
}

void TwoFactorCoordinator::showRecoveryCodes(const TwoFactorRecoveryCodesList& codesList, Method method,
                                             std::weak_ptr<Setup2FARecoveryCodesHandler> handler) {
    show(Screen::ShowRecoveryCodes{method, codesList, std::move(handler)});
}

TwoFactorAlertHeadlines TwoFactorCoordinator::disablePermissionHeadlines(Method method,
                                                                         bool isLastMandatory) {
    // The mandatory case wins over the method: (sms, true) gives the last-mandatory texts, while
    // (sms, false) gives the general title with the SMS subtitle.
    if (isLastMandatory) {
        return {localized("2fa_disable_last_mandatory_permission_title"),
                localized("2fa_disable_last_mandatory_permission_subtitle")};
    }
    std::string subtitle;
    switch (method) {
        case Method::totp:
            subtitle = localized("2fa_disable_totp_permission_subtitle");
            break;
        case Method::sms:
            subtitle = localized("2fa_disable_sms_permission_subtitle");
            break;
        // These two have no text of their own, so the alert shows the general title over an empty
        // subtitle. Naming them instead of using a default lets compiler warnings point out a new
        // enumerator.
        case Method::recovery:
        case Method::unknown:
            break;
    }
    return {localized("2fa_disable_permission_title"), subtitle};
}

// The accept title comes first and the decline title second; showDisablePermissionAlert unpacks
// the pair by position, so swapping them would put the wrong title on each action.
std::pair<std::string, std::string> TwoFactorCoordinator::disablePermissionActionTitles(
    bool isLastMandatory) {
    if (isLastMandatory) {
        return {localized("2fa_disable_last_mandatory_permission_accept_title"),
                localized("2fa_disable_last_mandatory_permission_decline_title")};
    }
    return {localized("2fa_disable_permission_accept_title"),
            localized("2fa_disable_permission_decline_title")};
}

void TwoFactorCoordinator::showDisablePermissionAlert(Method method, bool isLastMandatory,
                                                      std::function<void()> onAccept,
                                                      std::function<void()> onDecline) {
    auto [accept, decline] = disablePermissionActionTitles(isLastMandatory);
    // Accept becomes the primary action and decline the secondary one.
    show(Screen::ShowAlert{disablePermissionHeadlines(method, isLastMandatory),
                           TwoFactorAlertAction{accept, std::move(onAccept)},
                           TwoFactorAlertAction{decline, std::move(onDecline)}});
}

void TwoFactorCoordinator::showSuggestTOTPApp(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler) {
    show(Screen::SuggestTOTPApp{std::move(handler)});
}

void TwoFactorCoordinator::showQRCode(const TwoFactorActivationKey& activationKey,
                                      std::function<void()> onProceed) {
    show(Screen::ScanQRCode{activationKey, std::move(onProceed)});
}

void TwoFactorCoordinator::showVerifySetupTOTPCode(const TwoFactorActivationKey& activationKey,
                                                   std::weak_ptr<Setup2FATOTPCodeHandler> handler) {
    show(Screen::VerifyCode{std::make_shared<VerifySetupTOTPCodeAdapter>(activationKey, std::move(handler))});
}

// The window closes first, then the delegate is told, and signing out comes last. That last step
// still reads a member after the delegate call, which is why keepAlive must span the whole method.
void TwoFactorCoordinator::finish(bool logout) {
    // The delegate may release this coordinator; it stays alive until the call returns.
    auto keepAlive = weak_from_this().lock();
    if (window_) window_->close();
    if (auto finishing = delegate.lock()) finishing->twoFactorCoordinatorDidFinish();
    if (logout) userSessionManager_.logout(false);
}

void TwoFactorCoordinator::navigationWindowDidClose(bool isButtonAction) {
    // Held for the same reason as in finish(): the delegate may let go of this coordinator, and
    // onWindowCloseButtonPressed is read afterwards.
    auto keepAlive = weak_from_this().lock();
    if (auto finishing = delegate.lock()) finishing->twoFactorCoordinatorDidFinish();
    // Runs only when the close button was used, and after the delegate has been told; other ways
    // of closing reach the delegate alone.
    if (isButtonAction && onWindowCloseButtonPressed) onWindowCloseButtonPressed();
}

// Closes the window whichever button was pressed. The accept and decline handlers are not run
// here; they were given to the alert screen as its actions.
void TwoFactorCoordinator::twoFactorAlertDidChooseAction() {
    if (window_) window_->close();
}

// Returns a new widget without a parent, so the caller has to take ownership, and null for kinds
// that are not handled here. The scheduler and queue from services_ are optional; the system
// scheduler and the main queue stand in for them.
QWidget* TwoFactorCoordinator::viewController(const Screen& screen) {
    platform::Scheduler& scheduler =
        services_.scheduler ? *services_.scheduler : platform::Scheduler::system();
    platform::DispatchQueue& queue = services_.queue ? *services_.queue : platform::DispatchQueue::main();
    switch (screen.kind()) {
        case Screen::Case::verifyCode:
            return new VerifyCodeViewController(screen.as<Screen::VerifyCode>()->adapter, nullptr, scheduler);
        case Screen::Case::enterRecoveryCode: {
            // The result of as() is dereferenced unchecked here and below because the case label
            // has already settled the payload type. A new case must pair its kind with the
            // matching type.
            const auto& payload = *screen.as<Screen::EnterRecoveryCode>();
            return new RecoveryCodeInputViewController(payload.authMethodData, payload.handler, nullptr,
                                                       scheduler);
        }
        case Screen::Case::chooseSetupMethod: {
            const auto& payload = *screen.as<Screen::ChooseSetupMethod>();
            return TwoFactorScreensFactory::makeChooseMethodScreen(payload.title, payload.subtitle,
                                                                   payload.handler);
        }
        case Screen::Case::enableSMS: {
            const auto& payload = *screen.as<Screen::EnableSMS>();
            // A region set in services_ wins; otherwise the one of the system locale is used.
            const auto region = services_.currentRegion ? services_.currentRegion
                                                        : PhoneInputModel::regionCode(QLocale::system());
            return new EnterPhoneNumberViewController(payload.handler, region, nullptr, scheduler, queue);
        }
        case Screen::Case::showRecoveryCodes: {
            const auto& payload = *screen.as<Screen::ShowRecoveryCodes>();
            return new RecoveryCodesViewController(
                payload.method, std::make_shared<RecoveryCodesDataProvider>(payload.codesList),
                payload.handler);
        }
        case Screen::Case::showAlert: {
            const auto& payload = *screen.as<Screen::ShowAlert>();
            auto* controller = new TwoFactorAlertViewController(payload.headlines, payload.primaryAction,
                                                                payload.secondaryAction);
            // Without this the alert's choice would not reach twoFactorAlertDidChooseAction, and
            // the window would not be closed from there.
            controller->setDelegate(this);
            return controller;
        }
        case Screen::Case::suggestTOTPApp:
            return new SuggestTOTPAppViewController(screen.as<Screen::SuggestTOTPApp>()->handler);
        case Screen::Case::scanQRCode: {
            const auto& payload = *screen.as<Screen::ScanQRCode>();
            // A fresh provider is made for each QR screen, so the code uses the organization
            // remembered at that moment.
            return new QRCodeViewController(
                std::make_shared<QRCodeDataProvider>(payload.activationKey, organizationStore_),
                payload.onProceed);
        }
        default:
            // The sign-in screens are the onboarding coordinator's.
            return nullptr;
    }
}

}  // namespace orbis
