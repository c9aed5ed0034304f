/*
 * Runs the popover's main widget, turning notifications and clicks into list contents, connection
 * calls and analytics. Rows arrive by a direct read or by one on a serial queue; both end in
 * showGateways(), which picks the table, loading or empty state, and a generation counter lets the
 * newer load win. A clicked row number is an index into items_, so reloadRows() must build the
 * table's rows from it one for one. Connection changes read no bundles: they redraw items_ with
 * the new status.
 */
#include "Main/MainViewController.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>

#include "Common/Views/AlertDialog.h"
#include "Common/Views/FontFace.h"
#include "Core/NotificationNames.h"
#include "Core/Observers/CurrentGateway.h"
#include "Logger/AppLogger.h"
#include "Main/AboutPanel.h"
#include "Main/GatewayItem.h"
#include "Shared/Localization.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {
namespace {

constexpr int kStatusHeight = 70;
constexpr int kMargin = 10;

}  // namespace

MainViewController::MainViewController(GatewaysDataProvider& dataProvider,
                                       GatewaysRefresher& serversUpdateManager,
                                       const AppStateSource& appStateManager,
                                       ConnectionHelperProtocol& connectionHelper,
                                       std::function<void(bool)> setIgnoreNetworkChanges,
                                       MainScreenAnalytics& telemetra, Actions actions,
                                       platform::NotificationCenter& center, QWidget* parent)
    : QWidget(parent),
      dataProvider_(dataProvider),
      serversUpdateManager_(serversUpdateManager),
      appStateManager_(appStateManager),
      connectionHelper_(connectionHelper),
      setIgnoreNetworkChanges_(std::move(setIgnoreNetworkChanges)),
      telemetra_(telemetra),
      actions_(std::move(actions)),
      connectionStatusView_(new ConnectionStatusView(this)),
      gatewaysView_(new GatewaysView(telemetra, this)),
      actionBarView_(new ActionBarView(center, this)) {
    // The designed size, grown with a larger system font so that its texts keep their room.
    resize(scaledLength(kWidth), scaledLength(kHeight));
    // Without this a child widget does not paint its palette's window colour, and the colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(36, 42, 51));
    setPalette(palette);

    auto* table = gatewaysView_->tableView();
    table->setAccessibleName(QString::fromStdString(localized("choose_gateway")));
    // Becomes null when this widget is destroyed, so a callback that runs late does nothing.
    QPointer<MainViewController> self(this);
    gatewaysView_->onCheckGateways = [self] {
        if (!self) return;
        self->gatewaysView_->showLoading();
        self->serversUpdateManager_.refreshNow();
    };
    connectionStatusView_->connectionStatusInnerView()->update(appStateManager_.currentState());
    connectionStatusView_->onDisconnect = [self] {
        if (self) self->userDisconnect();
    };
    actionBarView_->onGetHelp = [workspace = &actions_.workspace, address = actions_.supportAddress] {
        // Strict parsing gives an invalid URL for a malformed address instead of mending it, and
        // then nothing is opened.
        const QUrl url(QString::fromStdString(address + "/hc/en-us/requests/new"), QUrl::StrictMode);
        if (url.isValid()) workspace->open(url);
    };
    actionBarView_->onActivityLog = [self, workspace = &actions_.workspace, file = actions_.currentLogFile] {
        if (!file) return;
        const auto path = file();
        // Revealing the file does not need the view, so `self` is tested only afterwards, when the
        // alert needs a parent.
        if (workspace->reveal(path) || !self) return;
        // No file manager and nothing that opens folders: the member is told where the log is.
        const auto text = [](const char* key) { return QString::fromStdString(localized(key)); };
        showAlert(self, text("activity_log_not_shown_title"),
                  text("activity_log_folder_message").arg(QString::fromStdString(path.parent_path().string())),
                  AlertStyle::informational, {AlertButton{text("ok"), nullptr}});
    };
    actionBarView_->onAbout = [self] {
        if (!self) return;
        if (self->actions_.showAbout) {
            self->actions_.showAbout();
        } else {
            AboutPanel::show(self);
        }
    };
    actionBarView_->onPreferences = [self] {
        if (self && self->delegate) self->delegate->openPreferences();
    };
    actionBarView_->onQuit = [self] {
        if (self && self->actions_.requestQuit) self->actions_.requestQuit();
    };
    table->onAction = [self] {
        if (self) self->onTableViewAction();
    };

    auto on = [&](const char* name, std::function<void(const platform::Notification&)> handler) {
        observations_.push_back(platform::observe(center, name, nullptr, std::move(handler)));
    };
    // Only this change reads on the queue. The handlers that call loadGateways() read at once on
    // this thread and overtake a queued read.
    on(NotificationName::serverBundlesDidChangeNotification,
       [this](const auto&) { loadGatewaysInBackground(); });
    on(NotificationName::appStateDidChange, [this](const auto& n) { updateVpnStatus(n); });
    on(NotificationName::didLoginNotification, [this](const auto&) { loadGateways(); });
    on(NotificationName::didLogoutNotification, [this](const auto&) { didLogout(); });
    on(NotificationName::userLocationDidChange, [this](const auto&) { loadGateways(); });
    on(NotificationName::gatewaysMustChange, [this](const auto&) { loadGateways(); });
    on(NotificationName::languageDidChange, [this](const auto&) { languageDidChange(); });

    loadGateways();
    LOG_INFO("[Main] Loaded main app controller");
}

void MainViewController::viewDidAppear() {
    telemetra_.sendScreenEvent("Show main screen");
    // The list is where the keyboard starts, so arrows and Return pick a gateway at once.
    auto* table = gatewaysView_->tableView();
    // Focus already on a widget inside this view is left alone; focus elsewhere in the application
    // moves to the list, provided the list is shown.
    QWidget* focused = QApplication::focusWidget();
    if (table->isVisibleTo(this) && (focused == nullptr || !isAncestorOf(focused)))
        table->setFocus(Qt::OtherFocusReason);
}

MainViewController::~MainViewController() {
    // Reads not begun are skipped; one under way ends and its result finds no view.
    loadGeneration_->fetch_add(1);
    reader_.reset();
}

// Reads on the calling thread and cancels a background load in both of its stages. Say that load
// has number 5: the counter moves to 6, so the read stops at its next check, and backgroundLoad_
// becomes 0, so a result already posted finds 0 instead of 5 and is dropped.
void MainViewController::loadGateways() {
    loadGeneration_->fetch_add(1);
    backgroundLoad_ = 0;
    showGateways(
        dataProvider_.sections(dataProvider_.organizationGatewayItems(), dataProvider_.sharedGatewayItems()));
}

void MainViewController::loadGatewaysInBackground() {
    // fetch_add returns the value before the addition, so the 1 is added again to get this load's
    // own number: a counter at 4 becomes 5 and `generation` is 5.
    const std::uint64_t generation = loadGeneration_->fetch_add(1) + 1;
    backgroundLoad_ = generation;
    if (!reader_) reader_ = std::make_unique<platform::SerialQueue>("gateway-list");
    QPointer<MainViewController> self(this);
    // The job carries its own copies of the counter pointer and the provider pointer because
    // `self` may be used only on the main thread; here it is just passed along.
    reader_->async([self, generation, latest = loadGeneration_, provider = &dataProvider_] {
        if (latest->load() != generation) return;  // overtaken before it began
        // Only the plain rows are read here. The headers need localized texts and are added by
        // sections() back on the main thread.
        auto organization = provider->organizationGatewayItems();
        auto shared = provider->sharedGatewayItems();
        if (latest->load() != generation) return;
        platform::DispatchQueue::main().async(
            [self, generation, organization = std::move(organization), shared = std::move(shared)]() mutable {
                if (!self || self->backgroundLoad_ != generation) return;
                self->backgroundLoad_ = 0;
                // Taken out before showGateways() assigns items_, since that assignment would
                // release the old rows on this thread.
                auto previous = std::move(self->items_);
                self->showGateways(self->dataProvider_.sections(std::move(organization), std::move(shared)));
                // The rows shown before hold a catalogue's worth of bundles: released on the
                // reading queue, not here (the list no longer refers to them).
                self->reader_->async([previous = std::move(previous)] {});
            });
    });
}

void MainViewController::showGateways(std::vector<std::shared_ptr<const GatewayItemProtocol>> items) {
    items_ = std::move(items);
    // Rows already in hand stay visible during a running fetch; only an empty list gives way to
    // the loading state.
    if (items_.empty() && serversUpdateManager_.updateInProgress()) {
        connectionStatusView_->hide();
        gatewaysView_->showLoading();
        return;
    }
    // Waiting for an update shows the loading state even when there are rows. Both loading cases
    // return before reloadRows(), so the hidden table keeps its earlier rows while items_ already
    // holds the new ones.
    if (serversUpdateManager_.isWaitingForUpdate()) {
        connectionStatusView_->hide();
        gatewaysView_->showLoading();
        return;
    }
    if (!items_.empty()) {
        connectionStatusView_->show();
        gatewaysView_->showTable();
    } else {
        connectionStatusView_->hide();
        gatewaysView_->showNoGateways();
    }
    // Also needed for an empty list, so that the table drops the rows it had.
    reloadRows();
}

// A notification without an AppState changes nothing. Otherwise the event is reported first, then
// the status view and the row images are brought up to date.
void MainViewController::updateVpnStatus(const platform::Notification& notification) {
    const AppState* state = notification.value<AppState>(NotificationUserInfoKey::currentAppState);
    if (state == nullptr) return;
    switch (state->kind()) {
        case AppState::Case::disconnected:
            telemetra_.sendConnectionStateEvent(state->gatewayConnectionState(), userInitiatedDisconnect_);
            // The flag counts for one disconnection. Without the reset, a connection that later
            // drops by itself would be reported as ended by the user.
            userInitiatedDisconnect_ = false;
            break;
        case AppState::Case::connecting:
            telemetra_.sendGatewayEvent(TelemetraAction::connectingToGateway, state->bundle());
            break;
        case AppState::Case::connected:
            telemetra_.sendGatewayEvent(TelemetraAction::connectedToGateway, state->bundle());
            break;
        case AppState::Case::disconnecting:
        case AppState::Case::inactive:
            break;
    }
    connectionStatusView_->connectionStatusInnerView()->update(*state);
    reloadRows();
}

// Empties the rows at once, without reading the storage.
void MainViewController::didLogout() {
    items_.clear();
    reloadRows();
}

void MainViewController::languageDidChange() {
    gatewaysView_->tableView()->setAccessibleName(QString::fromStdString(localized("choose_gateway")));
    connectionStatusView_->connectionStatusInnerView()->update(appStateManager_.currentState());
    // The section headers hold texts localized when they were built, so the rows have to be built
    // anew.
    loadGateways();
}

// There is one connection status, and its tag tells which bundle it belongs to; other bundles
// count as disconnected. When connected to bundle 7, the row of 7 gives connected, so a click
// there disconnects, while the row of 9 gives disconnected, so a click there connects.
VPNStatus MainViewController::rowStatus(const BackendClientKit::ServerBundle& bundle) const {
    const VPNStatus status = connectionHelper_.status();
    const auto id = status.kind() == VPNStatus::Case::invalid ? std::nullopt : bundleIdOf(status.tag());
    if (id == bundle.id) return status;
    return VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
}

void MainViewController::onTableViewAction() {
    const int row = gatewaysView_->tableView()->clickedRow();
    // clickedRow() is -1 after a click below the rows.
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    const auto& item = items_[static_cast<std::size_t>(row)];
    // Headers share items_ with the gateways and are passed over here.
    if (dynamic_cast<const GatewayItem*>(item.get()) == nullptr) return;
    if (appStateManager_.currentState().kind() == AppState::Case::inactive) return;
    auto bundle = item->serverBundle();
    if (!bundle) return;
    switch (rowStatus(*bundle).kind()) {
        case VPNStatus::Case::disconnected:
        case VPNStatus::Case::invalid:
            // Set before connecting and taken back in userDisconnect(). The callback is optional,
            // and calling an empty one would throw.
            if (setIgnoreNetworkChanges_) setIgnoreNetworkChanges_(true);
            telemetra_.sendGatewayEvent(TelemetraAction::connectToGateway, bundle);
            connectionHelper_.connect(bundle, false);
            break;
        case VPNStatus::Case::connected:
        case VPNStatus::Case::connecting:
        // A click during an attempt to connect therefore ends that attempt.
        case VPNStatus::Case::disconnecting:
            userDisconnect();
            break;
    }
}

void MainViewController::userDisconnect() {
    if (setIgnoreNetworkChanges_) setIgnoreNetworkChanges_(false);
    // Set before the call, so that a disconnected notification arriving while disconnect() runs
    // already finds it.
    userInitiatedDisconnect_ = true;
    connectionHelper_.disconnect();
}

void MainViewController::reloadRows() {
    // State, status and id are read once before the loop, so all rows are drawn from the same
    // moment.
    const bool enabled = appStateManager_.currentState().kind() != AppState::Case::inactive;
    const VPNStatus status = connectionHelper_.status();
    const auto id = status.kind() == VPNStatus::Case::invalid ? std::nullopt : bundleIdOf(status.tag());
    std::vector<GatewayRow> rows;
    rows.reserve(items_.size());
    for (const auto& item : items_) {
        GatewayRow row{item, enabled, {}};
        const auto bundle = item->serverBundle();
        if (dynamic_cast<const GatewayItem*>(item.get()) != nullptr && bundle && id == bundle->id) {
            // Only these two states have an image; in the others the name stays empty, as it does
            // for rows of other bundles.
            if (status.kind() == VPNStatus::Case::connected)
                row.statusImageName = QStringLiteral("ConnectedStatusImage");
            if (status.kind() == VPNStatus::Case::connecting)
                row.statusImageName = QStringLiteral("ConnectingStatusImage");
        }
        rows.push_back(std::move(row));
    }
    gatewaysView_->tableView()->setRows(std::move(rows));
}

bool MainViewController::event(QEvent* event) {
    // The size follows the system font. resize() leads to resizeEvent(), which places the children
    // again, and the event still goes on to QWidget.
    if (event->type() == QEvent::ApplicationFontChange) resize(scaledLength(kWidth), scaledLength(kHeight));
    return QWidget::event(event);
}

void MainViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    connectionStatusView_->setGeometry(kMargin, kMargin, width() - 2 * kMargin, kStatusHeight);
    const int barTop = height() - ActionBarView::kHeight;
    // The list starts at 10 + 70 + 10 = 90 and takes what is left above the bar. The room for the
    // status view is kept even while that view is hidden, so the list does not jump when it
    // appears.
    const int listTop = kMargin + kStatusHeight + kMargin;
    gatewaysView_->setGeometry(0, listTop, width(), barTop - listTop);
    actionBarView_->setGeometry(0, barTop, width(), ActionBarView::kHeight);
}

}  // namespace orbis
