#pragma once

#include <functional>

#include <QWidget>

#include "Main/GatewayTableView.h"
#include "Main/LoadingGatewaysView.h"
#include "Main/MainScreenAnalytics.h"
#include "Main/NoGatewaysView.h"

namespace orbis {

// The list area of the popover: the gateway table, or in its place the "no gateways" view or the
// loading view. The main view decides which one shows.
class GatewaysView : public QWidget {
  public:
    GatewaysView(MainScreenAnalytics& analytics, QWidget* parent = nullptr);

    std::function<void()> onCheckGateways;

    void showNoGateways();
    void showLoading();
    // The table state: table shown, both state views out of the list.
    void showTable();

    GatewayTableView* tableView() const { return table_; }
    NoGatewaysView* noGatewaysView() const { return noGateways_; }
    LoadingGatewaysView* loadingGatewaysView() const { return loading_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place(QWidget* stateView);

    MainScreenAnalytics& analytics_;
    GatewayTableView* table_;
    NoGatewaysView* noGateways_;
    LoadingGatewaysView* loading_;
};

}  // namespace orbis
