/*
 * Keeps a table and two state widgets over the same rectangle and shows one at a time: each show
 * method hides the other two first. The two state methods also send a screen event, while
 * returning to the table sends none. A check request from the empty state is passed on to the
 * owner's callback.
 */
#include "Main/GatewaysView.h"

#include <QPointer>

namespace orbis {

GatewaysView::GatewaysView(MainScreenAnalytics& analytics, QWidget* parent)
    : QWidget(parent),
      analytics_(analytics),
      table_(new GatewayTableView(this)),
      noGateways_(new NoGatewaysView),
      loading_(new LoadingGatewaysView) {
    // The state views belong to the list view whether or not they are in it.
    noGateways_->setParent(this);
    loading_->setParent(this);
    noGateways_->hide();
    loading_->hide();
    QPointer<GatewaysView> self(this);
    noGateways_->onCheckGateways = [self] {
        if (self && self->onCheckGateways) self->onCheckGateways();
    };
}

// Raising matters because the siblings overlap and the table fills the same area.
void GatewaysView::place(QWidget* stateView) {
    stateView->setGeometry(rect());
    stateView->show();
    stateView->raise();
}

void GatewaysView::showNoGateways() {
    table_->hide();
    loading_->hide();
    place(noGateways_);
    analytics_.sendScreenEvent("Show no gateways screen");
}

void GatewaysView::showLoading() {
    table_->hide();
    noGateways_->hide();
    place(loading_);
    analytics_.sendScreenEvent("Show loading screen");
}

void GatewaysView::showTable() {
    noGateways_->hide();
    loading_->hide();
    table_->show();
}

void GatewaysView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    table_->setGeometry(rect());
    noGateways_->setGeometry(rect());
    loading_->setGeometry(rect());
}

}  // namespace orbis
