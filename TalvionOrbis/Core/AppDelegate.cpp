/*
 * Launches the coordinator, passes application events on to it, and holds a quit back until the
 * tunnel is down. A quit enters at terminate, which ends at once or goes through prepareToQuit,
 * perhaps showQuitConfirmation, and then disconnectAndQuit. Each answer ends in
 * replyToApplicationShouldTerminate, which clears the pending flag and the limit timer and, on
 * yes, calls the exit function. Since the steps are joined by callbacks and a nested event loop,
 * the later ones check a weak copy of lifetime_ before they touch the object.
 */
#include "Core/AppDelegate.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "Common/Views/AlertDialog.h"
#include "Core/AppCoordinator.h"
#include "Core/AppSettings.h"
#include "Core/AppState.h"
#include "Core/AppStateManager.h"
#include "Core/CoreFactory.h"
#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"
#include "Logger/SystemInformation.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelper.h"
#include "defaults/UserDefaults.h"

namespace orbis {
namespace {

constexpr const char* kApplicationDisplayName = "Talvion Orbis";

// The same test decides whether a quit needs deferring and when a deferred one may end, so the two
// cannot disagree. Connecting and disconnecting both count as unsettled.
bool isSettled(const AppState& state) {
    return state.kind() == AppState::Case::disconnected || state.kind() == AppState::Case::inactive;
}

}  // namespace

AppDelegate::AppDelegate(std::function<void(int)> exit, platform::NotificationCenter& center,
                         platform::Scheduler& scheduler)
    : exit_(exit ? std::move(exit) : [](int code) { QCoreApplication::exit(code); }),
      center_(center),
      scheduler_(scheduler) {}

// A limit timer may still be running if the object goes away in the middle of a quit.
AppDelegate::~AppDelegate() { scheduler_.cancel(settleLimitTimer_); }

void AppDelegate::applicationDidFinishLaunching() { startApplication(); }

void AppDelegate::startApplication() {
    // The crash reporter is installed by the entry point before anything runs (it needs no key).
    appLogger();
    ORBIS_APP_LOG(info, systemInformation());
    // A quit that comes through the coordinator passes false, so it can still lead to the
    // confirmation; only a signal skips it outright.
    appCoordinator_ = std::make_shared<AppCoordinator>([this] { terminate(false); });
    appCoordinator_->start();
    // Set only after start() has returned: a reopen or a clicked notification that arrives during
    // the start finds no coordinator here and does nothing.
    delegate_ = appCoordinator_;
}

void AppDelegate::applicationDidBecomeActive() { center_.post(NotificationName::appDidBecomeActive); }

bool AppDelegate::applicationShouldHandleReopen() {
    if (auto coordinator = delegate_.lock()) coordinator->showMainWindow(nullptr);
    return false;
}

void AppDelegate::userNotificationCenterDidActivateNotification() {
    if (auto coordinator = delegate_.lock()) coordinator->showMainWindow(nullptr);
}

// More than a query: with an unsettled tunnel, calling it already starts the deferred quit. The
// caller must therefore have set terminationPending_ beforehand, as terminate does.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(bool fromSignal) {
    const AppState& state = CoreFactory::appStateManager().currentState();
    if (isSettled(state)) return TerminateReply::terminateNow;
    prepareToQuit(fromSignal);
    return TerminateReply::terminateLater;
}

void AppDelegate::terminate(bool fromSignal) {
    if (terminated_) return;
    if (terminationPending_) {
        // A session ending while the member is being asked: it answers for the member.
        if (fromSignal && quitConfirmation_) quitConfirmation_->done(QMessageBox::Yes);
        return;
    }
    // Pending before the gate runs: the answer may come inside it (an event that is not sent
    // completes at once, and the alert's modal loop runs there).
    terminationPending_ = true;
    // On terminateLater nothing is touched here, because the reply may already have come inside
    // the call and cleared the pending flag.
    if (applicationShouldTerminate(fromSignal) == TerminateReply::terminateNow) replyToApplicationShouldTerminate(true);
}

// With false, only the pending state is undone, so the next request runs the whole gate again.
void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    terminationPending_ = false;
    // The member is reset along with the cancel, so no later cancel uses an old id; when no timer
    // was set this passes kNoTimer.
    scheduler_.cancel(std::exchange(settleLimitTimer_, platform::Scheduler::kNoTimer));
    if (!shouldTerminate) return;
    terminated_ = true;
    LOG_INFO("[AppDelegate] Application will terminate");
    exit_(0);
}

void AppDelegate::prepareToQuit(bool skipConfirmationForSignal) {
    const AppState& state = CoreFactory::appStateManager().currentState();
    // A copy of the shared pointer, so the bundle stays alive for the event even if the state
    // changes meanwhile.
    const auto gateway = state.bundle();
    // The stored setting is read before the event is sent; a change made while the send settles
    // does not affect this quit.
    const bool skipConfirmation =
        skipConfirmationForSignal || platform::UserDefaults::standard().boolean(AppSettings::Key::disconnectAlertOnQuit);
    auto telemetra = CoreFactory::makeTelemetra();
    std::weak_ptr<int> alive = lifetime_;
    // The helper is kept by the completion until the event has settled.
    telemetra->sendGatewayEvent(TelemetraAction::disconnectFromGateway, gateway,
                                [this, alive, skipConfirmation, telemetra]() mutable {
                                    telemetra.reset();
                                    // The lifetime check has to come first, since delegate_ is
                                    // itself a member of an object that may be gone.
                                    if (alive.expired() || !delegate_.lock()) return;
                                    if (skipConfirmation)
                                        disconnectAndQuit();
                                    else
                                        showQuitConfirmation();
                                });
}

QMessageBox* AppDelegate::makeQuitConfirmation(QWidget* parent) {
    auto* alert =
        new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(localized("vpn_is_active")),
                        QMessageBox::NoButton, parent);
    alert->setObjectName("QuitConfirmation");
    alert->setInformativeText(
        QString::fromStdString(localized("are_you_sure")).arg(QString::fromUtf8(kApplicationDisplayName)));
    // Keeps Qt from detecting markup in a translated text and rendering it as rich text.
    alert->setTextFormat(Qt::PlainText);
    QPushButton* yes = alert->addButton(QString::fromStdString(localized("yes")), QMessageBox::AcceptRole);
    alert->addButton(QString::fromStdString(localized("no")), QMessageBox::RejectRole);
    yes->setObjectName("yes");
    auto* suppression = new QCheckBox(QString::fromStdString(localized("disconnect_alert_on_quit_suppression")));
    suppression->setObjectName("suppression");
    alert->setCheckBox(suppression);
    // Comes last, because the size depends on the texts, the buttons and the check box set above.
    fitMessageBoxToText(*alert);
    return alert;
}

// exec() runs a nested event loop, so other events, a second terminate or even the destruction of
// this object can happen before it returns.
void AppDelegate::showQuitConfirmation() {
    QMessageBox* alert = makeQuitConfirmation();
    auto* yes = alert->findChild<QPushButton*>(QStringLiteral("yes"));
    QCheckBox* suppression = alert->checkBox();
    // Published before exec() so that terminate can find the open alert and close it when the
    // session ends.
    quitConfirmation_ = alert;
    std::weak_ptr<int> alive = lifetime_;
    const int answer = alert->exec();
    if (alive.expired()) return;
    // Two ways to a yes: the button is a custom one, so it is recognised by clickedButton(), while
    // terminate closes the alert through done(QMessageBox::Yes), where no button was clicked and
    // only the result tells.
    const bool confirmed = (yes && alert->clickedButton() == yes) || answer == QMessageBox::Yes;
    const bool ticked = suppression->isChecked();
    quitConfirmation_ = nullptr;
    alert->deleteLater();
    if (confirmed) {
        // Saved only with a yes, ticked or not. A ticked box stores true, and the next quit then
        // skips the alert.
        platform::UserDefaults::standard().set(AppSettings::Key::disconnectAlertOnQuit, ticked);
        disconnectAndQuit();
    } else {
        replyToApplicationShouldTerminate(false);
    }
}

// The observer and its flag are in place before disconnect() is called; otherwise a state change
// posted during that call would be missed and the quit would wait for the limit.
void AppDelegate::disconnectAndQuit() {
    center_.post(NotificationName::willQuit);
    disconnectOnQuit_ = true;
    stateObservation_ = platform::Observation(
        center_, center_.addObserver(NotificationName::appStateDidChange, nullptr,
                                     [this](const platform::Notification& n) { onAppStateDidChange(n); }));
    CoreFactory::connectionHelper().disconnect();
    // The state may already be there (a disconnect that had finished before this point).
    if (isSettled(CoreFactory::appStateManager().currentState())) {
        replyToApplicationShouldTerminate(true);
        return;
    }
    std::weak_ptr<int> alive = lifetime_;
    settleLimitTimer_ = scheduler_.after(kQuitSettleLimit, platform::DispatchQueue::main(), [this, alive] {
        if (alive.expired() || terminated_) return;
        // This timer has fired, so its id is dropped before the reply, which would otherwise
        // cancel it.
        settleLimitTimer_ = platform::Scheduler::kNoTimer;
        LOG_WARNING("[AppDelegate] The tunnel did not settle within " + std::to_string(kQuitSettleLimit.count()) +
                    " s of the quit (state " + CoreFactory::appStateManager().currentState().description() +
                    "); quitting anyway");
        replyToApplicationShouldTerminate(true);
    });
}

// From connected, a change to disconnecting is ignored and the following one to disconnected ends
// the application.
void AppDelegate::onAppStateDidChange(const platform::Notification& notification) {
    const auto* state = notification.value<AppState>(NotificationUserInfoKey::currentAppState);
    if (state == nullptr || !disconnectOnQuit_ || terminated_) return;
    // Inactive ends the wait too: a service that expired while disconnecting leaves no tunnel.
    if (isSettled(*state)) replyToApplicationShouldTerminate(true);
}

}  // namespace orbis
