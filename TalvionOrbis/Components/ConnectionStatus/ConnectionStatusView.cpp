/*
 * Keeps the inner view at full size and passes its disconnect on; onDisconnect is read at the
 * click, so it may be set or changed after construction.
 */
#include "Components/ConnectionStatus/ConnectionStatusView.h"

#include <QPointer>

namespace orbis {

ConnectionStatusView::ConnectionStatusView(QWidget* parent)
    : QWidget(parent), inner_(new ConnectionStatusInnerView(this)) {
    QPointer<ConnectionStatusView> self(this);
    inner_->onDisconnect = [self] {
        if (self && self->onDisconnect) self->onDisconnect();
    };
}

void ConnectionStatusView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    inner_->setGeometry(rect());
}

}  // namespace orbis
