#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "Components/ConnectionStatus/ConnectionStatusView.h"
#include "Core/AppStateManager.h"
#include "Main/ActionBarView.h"
#include "Main/GatewaysDataProvider.h"
#include "Main/GatewaysRefresher.h"
#include "Main/GatewaysView.h"
#include "Main/MainScreenAnalytics.h"
#include "Main/MainViewControllerDelegate.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "notification/NotificationCenter.h"
#include "workspace/Workspace.h"

namespace platform {
class SerialQueue;
}

namespace orbis {

// The popover's main view: the status panel, the gateway list and the action bar, kept in step
// with the stored gateways, the application state and the language.
class MainViewController : public QWidget {
  public:
    // What the action bar's items reach outside the view.
    struct Actions {
        platform::workspace::Workspace& workspace;
        std::string supportAddress;                             // the support desk, "https://host"
        std::function<std::filesystem::path()> currentLogFile;  // the logger's current file
        std::function<void()> showAbout;                        // none: the about panel over this view
        std::function<void()> requestQuit;  // the application's quit, which passes its quit gate
    };

    MainViewController(GatewaysDataProvider& dataProvider, GatewaysRefresher& serversUpdateManager,
                       const AppStateSource& appStateManager, ConnectionHelperProtocol& connectionHelper,
                       std::function<void(bool)> setIgnoreNetworkChanges, MainScreenAnalytics& telemetra,
                       Actions actions,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                       QWidget* parent = nullptr);
    ~MainViewController() override;

    MainViewControllerDelegate* delegate = nullptr;

    // Each time the popover shows the view.
    void viewDidAppear();

    // Reads the gateways and shows them at once.
    void loadGateways();
    // Reads the gateways on a queue of the view's own and shows them on the main thread once read;
    // until then the view shows what it showed. A load started later (either kind) overtakes it:
    // its result is dropped, as is one that comes after the view went. A changed catalogue takes
    // this path, so that its thousands of rows are not read on the main thread.
    void loadGatewaysInBackground();
    // True while a background load has not been shown (or dropped for a newer load) yet.
    bool isLoadingGatewaysInBackground() const { return backgroundLoad_ != 0; }
    void updateVpnStatus(const platform::Notification& notification);
    void didLogout();
    void languageDidChange();
    void onTableViewAction();

    const std::vector<std::shared_ptr<const GatewayItemProtocol>>& items() const { return items_; }
    bool userInitiatedDisconnect() const { return userInitiatedDisconnect_; }
    ConnectionStatusView* connectionStatusView() const { return connectionStatusView_; }
    GatewaysView* gatewaysView() const { return gatewaysView_; }
    ActionBarView* actionBarView() const { return actionBarView_; }

    static constexpr int kWidth = ActionBarView::kWidth;
    static constexpr int kHeight = 420;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // A new application font: the designed size grows or shrinks with it.
    bool event(QEvent* event) override;

  private:
    void userDisconnect();
    // The list's rows for the items, with the account's and the VPN's state at this moment.
    void reloadRows();
    // Shows freshly read rows: the loading, empty or table state, then the rows.
    void showGateways(std::vector<std::shared_ptr<const GatewayItemProtocol>> items);
    VPNStatus rowStatus(const BackendClientKit::ServerBundle& bundle) const;

    // Every load takes the next number; a background result shows only while its number is the
    // latest. Shared with the reading queue, which skips reads overtaken before they began.
    std::shared_ptr<std::atomic<std::uint64_t>> loadGeneration_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t backgroundLoad_ = 0;  // the background load awaited, 0 for none
    std::unique_ptr<platform::SerialQueue> reader_;

    GatewaysDataProvider& dataProvider_;
    GatewaysRefresher& serversUpdateManager_;
    const AppStateSource& appStateManager_;
    ConnectionHelperProtocol& connectionHelper_;
    std::function<void(bool)> setIgnoreNetworkChanges_;
    MainScreenAnalytics& telemetra_;
    Actions actions_;
    ConnectionStatusView* connectionStatusView_;
    GatewaysView* gatewaysView_;
    ActionBarView* actionBarView_;
    std::vector<std::shared_ptr<const GatewayItemProtocol>> items_;
    bool userInitiatedDisconnect_ = false;
    std::vector<platform::Observation> observations_;
};

}  // namespace orbis
