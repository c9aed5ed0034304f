/*
 * Edits the auto-connect settings on an in-memory copy of the configuration and keeps the widgets
 * in step with it. Each user action changes that copy and then calls saveAndEvaluate(), which
 * stores it and may apply the rule to the current Wi-Fi network. Actions on the trusted list also
 * rebuild the table, the remove control and the trust button's title, since all three depend on
 * that list. Network status notifications change only the current network's name and its button,
 * never the configuration.
 */
#include "Preferences/AutoConnect/AutoConnectViewController.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Dropdown/DropdownView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "DB/Database.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/AutoConnect/TrustedNetworkCellView.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "wifi/SSIDProviderProtocol.h"

namespace orbis {

namespace {

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

AttributedText styled(const char* key) {
    return attributed(text(key), Palette::windowText(), orbis::font(FontFace::textRegular, 13), TextAlignment::left,
                      std::nullopt, LineBreakMode::byWordWrapping);
}

}  // namespace

// The configuration is loaded in the initializer list, so the body can fill the widgets from it.
// The widgets are created in the members' declaration order, which is why connectToContainer_ has
// to stay declared before connectToView_, its child.
AutoConnectViewController::AutoConnectViewController(
    const platform::wifi::SSIDProviderProtocol& ssidProvider, AutoConnectManager& autoConnectManager,
    const AutoConnectConfigStorage& autoConnectConfigStorage, Database& database,
    const AutoConnectDataProvider& autoConnectDataProvider, const ConnectionHelperProtocol& connectionHelper,
    TelemetraMaker makeTelemetra, platform::NotificationCenter& center, QWidget* parent)
    : QWidget(parent),
      ssidProvider_(ssidProvider),
      autoConnectManager_(autoConnectManager),
      database_(database),
      autoConnectDataProvider_(autoConnectDataProvider),
      connectionHelper_(connectionHelper),
      makeTelemetra_(std::move(makeTelemetra)),
      autoConnectConfig_(autoConnectConfigStorage.config()),
      currentNetworkLabel_(new AttributedLabel(this)),
      currentNetwork_(new QLabel(this)),
      trustNetworkButton_(new QPushButton(this)),
      connectOnUntrustedWiFi_(new QCheckBox(this)),
      connectOnAppLaunch_(new QCheckBox(this)),
      connectToContainer_(new QWidget(this)),
      connectToView_(new DropdownView(connectToContainer_)),
      trustedNetworksLabel_(new AttributedLabel(this)),
      tableView_(new QTableWidget(this)),
      segmentedControl_(new QToolButton(this)) {
    // Layout: the current network with its button, the two switches, the gateway, the table.
    currentNetwork_->setTextFormat(Qt::PlainText);
    currentNetwork_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* networkRow = new QHBoxLayout();
    networkRow->addWidget(currentNetworkLabel_);
    networkRow->addWidget(currentNetwork_, 1);
    networkRow->addWidget(trustNetworkButton_);
    layout->addLayout(networkRow);
    layout->addWidget(connectOnUntrustedWiFi_);
    layout->addWidget(connectOnAppLaunch_);
    auto* containerLayout = new QHBoxLayout(connectToContainer_);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->addWidget(connectToView_);
    layout->addWidget(connectToContainer_);
    layout->addWidget(trustedNetworksLabel_);
    layout->addWidget(tableView_, 1);
    auto* controlRow = new QHBoxLayout();
    controlRow->addWidget(segmentedControl_);
    controlRow->addStretch(1);
    layout->addLayout(controlRow);

    // Texts.
    currentNetworkLabel_->setAttributedText(styled("current_network"));
    connectOnUntrustedWiFi_->setText(text("when_using_untrusted_wifi"));
    connectOnAppLaunch_->setText(text("when_app_launches"));
    connectToView_->titleLabel()->setAttributedText(styled("connect_to"));
    trustedNetworksLabel_->setAttributedText(styled("trusted_wifi_networks"));

    // Values.
    connectOnUntrustedWiFi_->setChecked(autoConnectConfig_.connectOnUntrustedWiFi);
    connectOnAppLaunch_->setChecked(autoConnectConfig_.connectWhenAppLaunches);
    connectToView_->setItems(autoConnectDataProvider_.items());
    // The dropdown's callback and the notification handler hold this guarded pointer, which turns
    // null when the screen is destroyed, so a late call does nothing.
    QPointer<AutoConnectViewController> self(this);
    connectToView_->onDropdownValueChange = [self](const DropdownItem& item) {
        if (self) self->onGatewayChange(item);
    };
    if (autoConnectConfig_.connectToGatewayId)
        connectToView_->selectItem(static_cast<int>(*autoConnectConfig_.connectToGatewayId));
    // clicked is emitted for a user's press but not by setChecked(). The handlers can therefore
    // set the box themselves without calling themselves again, which toggled would cause whenever
    // the state changes.
    QObject::connect(connectOnUntrustedWiFi_, &QCheckBox::clicked, this,
                     [this](bool checked) { onUntrustedWiFiSettingChange(checked); });
    QObject::connect(connectOnAppLaunch_, &QCheckBox::clicked, this,
                     [this](bool checked) { onAppLaunchSettingChange(checked); });
    QObject::connect(trustNetworkButton_, &QPushButton::clicked, this, [this] { trustNetwork(); });

    // The table and its remove control.
    tableView_->setColumnCount(1);
    tableView_->setAccessibleName(text("trusted_wifi_networks"));
    tableView_->horizontalHeader()->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->hide();
    // Fixed mode makes each row take the default section size set on the next line, so rows do not
    // resize to their contents or by dragging.
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    QObject::connect(tableView_, &QTableWidget::itemSelectionChanged, this, [this] { updateRemoveControl(); });
    // This title stays while there is no Wi-Fi name, because updateTrustButtonTitle() then returns
    // without touching it.
    trustNetworkButton_->setText(text("trust"));
    segmentedControl_->setText(QStringLiteral("−"));
    // The designed 24 × 22, grown with a larger font.
    const QFontMetrics signMetrics(segmentedControl_->font());
    // With a sign 8 wide and a font 15 high, the sums are 20 and 21, so the minimum 24 × 22 holds.
    // With 20 and 30 they are 32 and 36, and the button grows.
    segmentedControl_->setFixedSize(
        std::max(24, signMetrics.horizontalAdvance(segmentedControl_->text()) + 12),
        std::max(22, signMetrics.height() + 6));
    QObject::connect(segmentedControl_, &QToolButton::clicked, this, [this] { segmentedControlAction(); });
    // The table comes first, because the remove control's state is read from its selection.
    // Nothing is selected yet, so the control starts disabled.
    reloadTable();
    updateRemoveControl();
    showCurrentNetwork(ssidProvider_.ssid());

    // The maker may be an empty function and may also return null; in either case the screen works
    // without reporting.
    if (makeTelemetra_) {
        if (auto telemetra = makeTelemetra_())
            telemetra->send(TelemetraEvent::preferences(TelemetraAction::openAutoConnectPreferences));
    }
    networkObservation_ = platform::observe(center, NotificationName::networkStatusDidChange, nullptr,
                                            [self](const platform::Notification& notification) {
                                                if (self) self->onNetworkStatusDidChange(notification);
                                            });
}

// The write is requested on every call; the early returns below skip only the evaluation. Callers
// must therefore finish editing autoConnectConfig_ before they call this.
void AutoConnectViewController::saveAndEvaluate() {
    // The closure carries its own copy, so what it writes is the configuration as it stood at this
    // call and does not depend on the screen.
    const auto config = autoConnectConfig_;
    database_.save([config](DatabaseConnection* connection) { AutoConnectConfigStorage::save(config, connection); });
    // Without a Wi-Fi name there is no network to judge, so the change is only stored.
    const auto ssid = ssidProvider_.ssid();
    if (!ssid) return;
    // The rule connects whoever it finds disconnected; it never looks at the VPN status itself. An
    // edit while a tunnel is up or coming up must not start another one.
    if (connectionHelper_.status().kind() != VPNStatus::Case::disconnected) return;
    autoConnectManager_.evaluateConnectionOnChange(*ssid);
}

void AutoConnectViewController::onUntrustedWiFiSettingChange(bool isOn) {
    // Keeps the box in step when the method is called directly and not through a click; after a
    // click it changes nothing.
    connectOnUntrustedWiFi_->setChecked(isOn);
    autoConnectConfig_.connectOnUntrustedWiFi = isOn;
    saveAndEvaluate();
    if (makeTelemetra_) {
        if (auto telemetra = makeTelemetra_())
            telemetra->send(TelemetraEvent::autoConnect(
                TelemetraAction::whenUsingUntrustedWiFi,
                std::string(labelText(isOn ? TelemetraLabel::enabledWhenUsingUntrustedWiFi
                                           : TelemetraLabel::disabledWhenUsingUntrustedWiFi))));
    }
}

void AutoConnectViewController::onAppLaunchSettingChange(bool isOn) {
    connectOnAppLaunch_->setChecked(isOn);
    autoConnectConfig_.connectWhenAppLaunches = isOn;
    saveAndEvaluate();
    if (makeTelemetra_) {
        if (auto telemetra = makeTelemetra_())
            telemetra->send(TelemetraEvent::autoConnect(
                TelemetraAction::whenAppLaunches,
                std::string(labelText(isOn ? TelemetraLabel::enabledWhenAppLaunches
                                           : TelemetraLabel::disabledWhenAppLaunches))));
    }
}

// Works as a switch on the current network. With "home" and "cafe" trusted, a press on "cafe"
// leaves "home", and a second press appends "cafe" at the end. The name is read again at the press
// and compared byte for byte, so the displayed text plays no part. Without Wi-Fi nothing happens.
void AutoConnectViewController::trustNetwork() {
    const auto ssid = ssidProvider_.ssid();
    if (!ssid) return;
    auto& trusted = autoConnectConfig_.trustedWiFiNetworks;
    const auto found = std::find(trusted.begin(), trusted.end(), *ssid);
    if (found == trusted.end()) {
        trusted.push_back(*ssid);
    } else {
        trusted.erase(found);
    }
    saveAndEvaluate();
    // The rebuild drops the selection, so the remove control is refreshed after it and ends up
    // disabled.
    reloadTable();
    updateRemoveControl();
    updateTrustButtonTitle();
}

// Relies on table row r showing trusted[r], the order in which reloadTable() fills it. Sorting the
// table by itself would make this remove a different network.
void AutoConnectViewController::segmentedControlAction() {
    const auto selected = tableView_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const int row = selected.first().row();
    auto& trusted = autoConnectConfig_.trustedWiFiNetworks;
    if (row < 0 || static_cast<std::size_t>(row) >= trusted.size()) return;
    // The row's stored name, not the text it shows: two names can share a display text.
    const auto ssid = trusted[static_cast<std::size_t>(row)];
    // The search cannot fail, because the name was just read from this same list. If the list held
    // the name twice, the first one would go.
    trusted.erase(std::find(trusted.begin(), trusted.end(), ssid));
    saveAndEvaluate();
    reloadTable();
    updateRemoveControl();
    // The removed network may be the current one, whose button then has to change from "remove"
    // back to "trust".
    updateTrustButtonTitle();
}

void AutoConnectViewController::onGatewayChange(const DropdownItem& item) {
    // The "-" entry has no identifier and so clears the stored gateway; an entry with identifier 7
    // stores 7, widened to 64 bits.
    autoConnectConfig_.connectToGatewayId =
        item.identifier ? std::optional<std::int64_t>(*item.identifier) : std::nullopt;
    if (autoConnectConfig_.connectToGatewayId) {
        // The lookup serves the telemetry event only. An id whose bundle is not found is still
        // saved below, just without an event.
        if (auto bundle = autoConnectDataProvider_.gatewaysDataProvider().bundle(*autoConnectConfig_.connectToGatewayId)) {
            if (makeTelemetra_) {
                if (auto telemetra = makeTelemetra_())
                    telemetra->sendGatewayEvent(TelemetraAction::selectTheGateway, bundle);
            }
        }
    }
    saveAndEvaluate();
}

void AutoConnectViewController::reloadTable() {
    const auto& trusted = autoConnectConfig_.trustedWiFiNetworks;
    // A selection is tied to a row position, not to a name. If it survived the removal of row 0,
    // it would point at the network that moved up into that place.
    tableView_->clearSelection();
    tableView_->setRowCount(static_cast<int>(trusted.size()));
    for (std::size_t r = 0; r < trusted.size(); ++r) {
        // Created without a parent because setCellWidget() hands the cell to the table, as
        // setItem() does with the item. Both calls replace what an earlier reload left in that
        // row.
        auto* cell = new TrustedNetworkCellView();
        cell->ssidTextField()->setText(TrustedNetworkCellView::displayText(trusted[r]));
        // The cell draws the row; the item under it carries what assistive technology reads.
        auto* item = new QTableWidgetItem;
        item->setData(Qt::AccessibleTextRole, cell->ssidTextField()->text());
        tableView_->setItem(static_cast<int>(r), 0, item);
        tableView_->setCellWidget(static_cast<int>(r), 0, cell);
    }
}

// Runs on each selection change and after each rebuild, so the button is enabled only while there
// is a row to remove.
void AutoConnectViewController::updateRemoveControl() {
    segmentedControl_->setEnabled(tableView_->selectionModel()->hasSelection());
}

void AutoConnectViewController::updateTrustButtonTitle() {
    const auto ssid = ssidProvider_.ssid();
    // Off Wi-Fi the old title stays; showCurrentNetwork() disables the button in that state.
    if (!ssid) return;
    const auto& trusted = autoConnectConfig_.trustedWiFiNetworks;
    const bool isTrusted = std::find(trusted.begin(), trusted.end(), *ssid) != trusted.end();
    trustNetworkButton_->setText(text(isTrusted ? "remove" : "trust"));
}

// Both branches set the text, the enabled state and the tooltip, so moving between Wi-Fi and no
// Wi-Fi leaves nothing behind from the previous state.
void AutoConnectViewController::showCurrentNetwork(const std::optional<std::string>& ssid) {
    if (ssid) {
        currentNetwork_->setText(TrustedNetworkCellView::displayText(*ssid));
        updateTrustButtonTitle();
        trustNetworkButton_->setEnabled(true);
        trustNetworkButton_->setToolTip(QString());
        return;
    }
    // Only a Wi-Fi network can be trusted; the machine may still be online by wire.
    currentNetwork_->setText(text("no_wifi_network"));
    trustNetworkButton_->setEnabled(false);
    trustNetworkButton_->setToolTip(text("trust_needs_wifi"));
}

void AutoConnectViewController::onNetworkStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<NetworkStatus>(NotificationUserInfoKey::networkStatus);
    // A notification without a NetworkStatus value leaves the display as it was.
    if (status == nullptr) return;
    // A status other than reachable is treated as having no name. A reachable one may also lack an
    // SSID, for example on a wired connection, and then shows the same text with the button off.
    showCurrentNetwork(status->kind == NetworkStatus::Case::reachable ? status->ssid : std::nullopt);
}

}  // namespace orbis
