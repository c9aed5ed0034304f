/*
 * Lays a transparent child over a control and shows or hides it by filtering the control's own
 * events, so the control needs no code for it. Focus events decide visibility, resizes keep the
 * two the same size, and the events still go on to the control.
 */
#include "Common/Views/FocusRing.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

namespace orbis {

const QColor& FocusRing::color() {
    static const QColor blue(42, 133, 255);
    return blue;
}

FocusRing* FocusRing::attach(QWidget* control, qreal radius) {
    return new FocusRing(control, radius);
}

FocusRing::FocusRing(QWidget* control, qreal radius) : QWidget(control), control_(control), radius_(radius) {
    // The ring covers the whole control and would otherwise take its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    hide();
    control->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason) {
                setGeometry(control_->rect());
                show();
                raise();
            }
            break;
        }
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            setGeometry(control_->rect());
            break;
        case QEvent::ChildAdded:
            // A new child is stacked on top, so a visible ring is raised again; a hidden one is
            // raised when shown.
            if (isVisible()) raise();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(), 2.0));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so an inset of 1 keeps the 2-wide stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
}

}  // namespace orbis
