/*
 * Paints a section header as a single title line, sharing the gateway rows' height and text
 * drawing so that both kinds line up in a list.
 */
#include "Main/GatewayHeaderCellView.h"

#include <QPainter>

#include "Common/Views/Palette.h"
#include "Main/GatewayCellView.h"

namespace orbis {

GatewayHeaderCellView::GatewayHeaderCellView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(GatewayCellView::kHeight);
}

void GatewayHeaderCellView::setTitle(const QString& title) {
    title_ = title;
    update();
}

void GatewayHeaderCellView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A row 280 wide leaves the title 256.
    drawGatewayRowTitle(painter, rect().adjusted(12, 0, -12, 0), title_, Palette::white30(),
                        FontFace::textMedium);
}

}  // namespace orbis
