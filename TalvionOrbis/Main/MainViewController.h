#pragma once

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

    MainViewControllerDelegate* delegate = nullptr;

    // Each time the popover shows the view.
    void viewDidAppear();

    void loadGateways();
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

  private:
    void userDisconnect();
    // The list's rows for the items, with the account's and the VPN's state at this moment.
    void reloadRows();
    VPNStatus rowStatus(const BackendClientKit::ServerBundle& bundle) const;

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
