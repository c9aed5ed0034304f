#include "Common/Views/ProgressIndicator.h"

#include <QEvent>

namespace orbis {

ProgressIndicator::ProgressIndicator(const QColor& color) : color_(color) {
    makeSpinner();
}

ProgressIndicator::~ProgressIndicator() {
    if (placeholder_) placeholder_->removeEventFilter(this);
    if (superview_) superview_->removeEventFilter(this);
    delete spinner_.data();
}

void ProgressIndicator::makeSpinner() {
    spinner_ = new Spinner();
    spinner_->setTintColor(color_);
}

void ProgressIndicator::show(QWidget& view) {
    QWidget* superview = view.parentWidget();
    if (!superview || placeholder_ == &view) return;  // a second show over the same control changes nothing
    if (placeholder_) hide();
    if (!spinner_) makeSpinner();
    placeholder_ = &view;
    // The control keeps its place in a layout while hidden, so nothing around it moves.
    QSizePolicy policy = view.sizePolicy();
    retainedSize_ = policy.retainSizeWhenHidden();
    policy.setRetainSizeWhenHidden(true);
    view.setSizePolicy(policy);
    view.hide();
    view.installEventFilter(this);
    superview->installEventFilter(this);
    superview_ = superview;
    spinner_->setParent(superview);
    centre();
    spinner_->show();
    spinner_->raise();
    spinner_->startAnimation();
}

void ProgressIndicator::hide() {
    if (spinner_) {
        spinner_->stopAnimation();
        spinner_->hide();
        spinner_->setParent(nullptr);
    }
    if (superview_) superview_->removeEventFilter(this);
    superview_ = nullptr;
    if (placeholder_) {
        placeholder_->removeEventFilter(this);
        QSizePolicy policy = placeholder_->sizePolicy();
        policy.setRetainSizeWhenHidden(retainedSize_);
        placeholder_->setSizePolicy(policy);
        placeholder_->show();
        placeholder_ = nullptr;
    }
}

void ProgressIndicator::centre() {
    if (!spinner_ || !placeholder_) return;
    const QRect frame = placeholder_->geometry();
    const QPoint centre = frame.topLeft() + QPoint(frame.width() / 2, frame.height() / 2);
    spinner_->move(centre - QPoint(Spinner::kSize / 2, Spinner::kSize / 2));
}

bool ProgressIndicator::eventFilter(QObject* watched, QEvent* event) {
    // The control moves itself while shown; while hidden a layout moves it, which the parent's
    // resize and layout events (seen after the layout has run) reveal.
    const auto type = event->type();
    if ((watched == placeholder_ && (type == QEvent::Move || type == QEvent::Resize)) ||
        (watched == superview_ && (type == QEvent::Resize || type == QEvent::LayoutRequest)))
        centre();
    return QObject::eventFilter(watched, event);
}

}  // namespace orbis
