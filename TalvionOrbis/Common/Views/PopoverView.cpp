/*
 * Holds a background widget below the view's other children, matching its size on each resize and
 * lowering it again whenever a child is polished.
 */
#include "Common/Views/PopoverView.h"

#include <QChildEvent>

#include "Common/Views/PopoverBackgroundView.h"

namespace orbis {

PopoverView::PopoverView(QWidget* parent) : QWidget(parent) {
    // Owned through its Qt parent, so it goes with the view.
    background_ = new PopoverBackgroundView(this);
    background_->setGeometry(rect());
    background_->lower();
}

void PopoverView::resizeEvent(QResizeEvent* event) {
    background_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void PopoverView::childEvent(QChildEvent* event) {
    // A child added later is stacked above the background.
    if (event->type() == QEvent::ChildPolished && background_) background_->lower();
    QWidget::childEvent(event);
}

}  // namespace orbis
