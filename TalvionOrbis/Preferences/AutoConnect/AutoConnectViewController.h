#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VPN/AutoConnectConfig.h"
#include "notification/NotificationCenter.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace platform::wifi {
class SSIDProviderProtocol;
}

namespace orbis {

class AttributedLabel;
class AutoConnectConfigStorage;
class AutoConnectDataProvider;
class AutoConnectManager;
class ConnectionHelperProtocol;
class Database;
class DropdownView;
struct DropdownItem;
class TelemetraHelper;

// The Auto-connect tab: connect on untrusted Wi-Fi, connect when the application launches, the
// gateway to connect to, and the trusted Wi-Fi networks with the current one's trust button. The
// configuration is read once when the screen is built, edited in place and written whole after
// every change; then, while the member is disconnected and on Wi-Fi, the untrusted Wi-Fi rule is
// applied to the current network. Network names are shown as plain text (see
// TrustedNetworkCellView::displayText); every action uses the stored bytes. Sends "Preferences" /
// "Open Auto-connect preferences" when built.
class AutoConnectViewController : public QWidget {
  public:
    static constexpr int kRowHeight = 28;
    using TelemetraMaker = std::function<std::shared_ptr<TelemetraHelper>()>;

    // The references must outlive the screen; `database` is the one the storage reads.
    AutoConnectViewController(const platform::wifi::SSIDProviderProtocol& ssidProvider,
                              AutoConnectManager& autoConnectManager,
                              const AutoConnectConfigStorage& autoConnectConfigStorage, Database& database,
                              const AutoConnectDataProvider& autoConnectDataProvider,
                              const ConnectionHelperProtocol& connectionHelper, TelemetraMaker makeTelemetra,
                              platform::NotificationCenter& center, QWidget* parent = nullptr);

    void onUntrustedWiFiSettingChange(bool isOn);
    void onAppLaunchSettingChange(bool isOn);
    void trustNetwork();
    void segmentedControlAction();
    void onNetworkStatusDidChange(const platform::Notification& notification);

    const AutoConnectConfig& autoConnectConfig() const { return autoConnectConfig_; }

    AttributedLabel* currentNetworkLabel() const { return currentNetworkLabel_; }
    QLabel* currentNetwork() const { return currentNetwork_; }
    QPushButton* trustNetworkButton() const { return trustNetworkButton_; }
    QCheckBox* connectOnUntrustedWiFi() const { return connectOnUntrustedWiFi_; }
    QCheckBox* connectOnAppLaunch() const { return connectOnAppLaunch_; }
    DropdownView* connectToView() const { return connectToView_; }
    AttributedLabel* trustedNetworksLabel() const { return trustedNetworksLabel_; }
    QTableWidget* tableView() const { return tableView_; }
    // Segment 0 of the remove control.
    QToolButton* segmentedControl() const { return segmentedControl_; }

  private:
    void onGatewayChange(const DropdownItem& item);
    void saveAndEvaluate();
    void reloadTable();
    void updateRemoveControl();
    void updateTrustButtonTitle();
    // The network Trust acts on: its name and Trust, or "No Wi-Fi network" and Trust off, saying why.
    void showCurrentNetwork(const std::optional<std::string>& ssid);

    const platform::wifi::SSIDProviderProtocol& ssidProvider_;
    AutoConnectManager& autoConnectManager_;
    Database& database_;
    const AutoConnectDataProvider& autoConnectDataProvider_;
    const ConnectionHelperProtocol& connectionHelper_;
    TelemetraMaker makeTelemetra_;
    AutoConnectConfig autoConnectConfig_;

    AttributedLabel* currentNetworkLabel_;
    QLabel* currentNetwork_;
    QPushButton* trustNetworkButton_;
    QCheckBox* connectOnUntrustedWiFi_;
    QCheckBox* connectOnAppLaunch_;
    QWidget* connectToContainer_;
    DropdownView* connectToView_;
    AttributedLabel* trustedNetworksLabel_;
    QTableWidget* tableView_;
    QToolButton* segmentedControl_;
    platform::Observation networkObservation_;
};

}  // namespace orbis
