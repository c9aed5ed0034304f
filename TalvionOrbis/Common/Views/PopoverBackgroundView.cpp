/*
 * Fills its whole rectangle with the palette's background colour and lets mouse events through to
 * what lies beneath, so it serves purely as a backdrop.
 */
#include "Common/Views/PopoverBackgroundView.h"

#include <QPainter>

#include "Common/Views/Palette.h"

namespace orbis {

PopoverBackgroundView::PopoverBackgroundView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PopoverBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), Palette::background());
}

}  // namespace orbis
